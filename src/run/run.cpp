#include "run/run.h"


#include "calendar/calendar.h"
#include "config/read_configuration.h"
#include "config/safe_settings.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/scan_netmail.h"
#include "output/console_view.h"
#include "output/log_channel.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "output/screen.h"
#include "packet/packet_name.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/file.h"
#include "platform/file_failure.h"
#include "platform/held_directories.h"
#include "platform/stop_signals.h"
#include "run/run_state.h"
#include "run/run_status.h"

namespace {

const std::string kTitle = "NetShip v1.56";
const std::string kCredit = "Gathers netmail and mail bundles for the uplink";
constexpr int kTargetExistsExitCode = 136;

void DrawBanner() {
  writeAt(22, 0, 11, 0, kTitle);
  writeAt(23, 0, 7, 0, kCredit);
  writeAt(24, 0, 9, 0, std::string(68, '\xc4'));
}

// A new log gets its name as the configuration writes it, so that rules
// written for that name (logrotate) find it; an existing one is found
// whatever its letter case.
void OpenLog() {
  try {
    OpenLogChannel(settings.logFileWritten);
  } catch (const RunStopped&) {
    platform::ConsoleErrorLine("netship: cannot open log " + VisibleControls(settings.logFileWritten) + ": " +
                               platform::LastFailureText());
    throw;
  }
}

// Settings that would let a subject or a run damage the mail end the run
// before the log is opened or any message is touched.
void RefuseUnsafeSettings(const std::string& configPath) {
  const std::vector<SettingsClash> clashes = UnsafeSettings(settings, configPath);
  if (!clashes.empty()) RefuseSettings(clashes.front().line);
}

// The exit code of a run: what it did, or 128 + the signal that stopped it.
int StartUpAndScan(const std::string& configPath) {
  clearScreen();
  const std::string timeText = platform::SystemTimeText();
  const std::string dateText = platform::SystemDateText();
  SeedPacketName(TimeDate2Second(timeText, dateText));
  ReadConfiguration(configPath);
  RefuseUnsafeSettings(configPath);
  OpenLog();
  StartFailureLines();
  logLine("");
  logLine(std::string(24, ' ') + kTitle);
  logLine(std::string(76, '='));
  DrawBanner();
  setColors(7, 0);
  moveCursor(25, 1);
  screenLine("");
  MailDone done;
  const int stopSignal = ScanNetmail(done);
  if (done.packetWritten) RaiseStatusForPacket();
  if (done.bundleMoved) RaiseStatusForBundle();
  if (done.stoppedAtExistingTarget) throw RunStopped{kTargetExistsExitCode};
  setColors(7, 0);
  return stopSignal != 0 ? 128 + stopSignal : ExitCodeFor(runStatus);
}

}  // namespace

std::string GivenConfigurationPath(std::string_view commandTail) {
  while (!commandTail.empty() && commandTail.front() == ' ') commandTail.remove_prefix(1);
  return commandTail.empty() ? "netship.cfg" : std::string(commandTail);
}

std::string ConfigurationPath(std::string_view commandTail) {
  // The default is read as written; a path given is taken in capitals.
  const bool given = commandTail.find_first_not_of(' ') != std::string_view::npos;
  return given ? platform::UpperCase(GivenConfigurationPath(commandTail)) : GivenConfigurationPath(commandTail);
}

int RunNetShip(std::string_view commandTail, const RunChoices& choices) {
  if (choices.quiet && platform::CurrentConsoleKind() != platform::ConsoleKind::Silent) {
    platform::SetConsoleKind(platform::ConsoleKind::Quiet);
  }
  platform::CatchStopSignals();
  ResetRunState();
  ViewStart();
  int exitCode = 0;
  try {
    exitCode = StartUpAndScan(ConfigurationPath(commandTail));
    CloseLogChannel();
  } catch (const RunStopped& stop) {
    exitCode = stop.exitCode;
  }
  // Lines held for a group the end cut short still reach the log.
  ReleaseOutput();
  // An early end unwinds past the log; it is closed with everything else.
  logChannel.file = platform::File{};
  platform::ForgetDirectories();
  ViewFinish();
  platform::ReleaseStopSignals();
  if (choices.quiet && platform::CurrentConsoleKind() == platform::ConsoleKind::Quiet) {
    const std::string summary = RunSummary();
    if (!summary.empty()) platform::ConsoleWrite(summary + "\n");
    platform::ConsoleFlush();
  }
  if (choices.strict && runTally.failures > 0 && exitCode >= 0 && exitCode <= 3) return kFailureExitCode;
  return exitCode;
}
