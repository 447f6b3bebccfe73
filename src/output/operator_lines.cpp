/*
 * Keeps one global tally of the run and turns failures and warnings into lines on standard error.
 * Counting does not depend on printing: a count rises even where the line is suppressed.
 */
#include "output/operator_lines.h"

#include "output/log_channel.h"
#include "platform/process/console.h"

RunTally runTally;

namespace {

void Line(platform::LineLevel level, std::string_view file, std::string_view reason) {
  if (!runTally.linesStarted || !platform::FailureLinesWanted()) return;
  std::string line = "netship: ";
  if (!file.empty()) {
    // A line feed in a file name shows as "^J", so the name cannot break the line.
    line += VisibleControls(file);
    line += ": ";
  }
  line.append(reason);
  platform::ConsoleErrorLine(line, level);
}

}  // namespace

void ResetRunTally() { runTally = RunTally{}; }

void StartFailureLines() { runTally.linesStarted = true; }

void FailureLine(std::string_view file, std::string_view reason) {
  ++runTally.failures;
  Line(platform::LineLevel::Error, file, reason);
}

void WarningLine(std::string_view file, std::string_view reason) { Line(platform::LineLevel::Warning, file, reason); }

void HeldByOthersLine(std::string_view file, std::string_view reason) {
  // Leaves the failure count alone: held work is only a warning.
  ++runTally.heldByOthers;
  WarningLine(file, reason);
}

std::string RunSummary() {
  // Held work is not tested here, so a run that met nothing else gives an empty summary.
  if (runTally.packets == 0 && runTally.bundles == 0 && runTally.listed == 0 && runTally.failures == 0) return {};
  return "netship: packets " + std::to_string(runTally.packets) + ", bundles " + std::to_string(runTally.bundles) +
         ", listed " + std::to_string(runTally.listed) + ", failures " + std::to_string(runTally.failures);
}
