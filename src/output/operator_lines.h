// What reaches a sysop who does not watch the screen (a service, a batch):
// each failure and warning of the run as one line on standard error, naming
// the file and the reason, and a tally of the run for its summary line, its
// exit code and the stricter exit a service asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct RunTally {
  long packets = 0;   // written
  long bundles = 0;   // moved
  long listed = 0;    // files listed for the mailer
  long failures = 0;  // failures met: the error trap's, bundles not moved, files not listed
  // What the batch learns of the run from its exit code: -1 nothing done;
  // 1 bundles moved; 2 packets written; 3 both.
  std::int16_t status = -1;
  // The log has taken the run's head: failures and warnings are lines.
  bool linesStarted = false;
  long heldByOthers = 0;  // what waits for a later run because another program held it
};

extern RunTally runTally;

// A new run: nothing counted or done, and no lines until the log has taken
// the run's head (before it, the one start-up line on standard error says
// what ended the run).
void ResetRunTally();
void StartFailureLines();

// "netship: <file>: <reason>" (without a file, "netship: <reason>"), where
// the console wants such lines; a failure is counted either way.
void FailureLine(std::string_view file, std::string_view reason);
void WarningLine(std::string_view file, std::string_view reason);
// A warning of work another program held (the mailer's busy flag, another
// run's lock): it waits for a later run, which --strict tells as "try later".
void HeldByOthersLine(std::string_view file, std::string_view reason);

// "netship: packets 2, bundles 1, listed 3, failures 0"; empty for a run
// that did nothing and met no failure.
std::string RunSummary();
