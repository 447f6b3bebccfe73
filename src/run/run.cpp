#include "run/run.h"

#include "calendar/calendar.h"
#include "config/read_configuration.h"
#include "config/safe_settings.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/interrupted_group.h"
#include "netmail/packing_group.h"
#include "netmail/scan_netmail.h"
#include "netmail/transfer_bundle.h"
#include "netmail/waiting_files.h"
#include "output/console_view.h"
#include "output/log_channel.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "output/screen.h"
#include "outbound/flow_file.h"
#include "packet/packet_name.h"
#include "platform/process/clock.h"
#include "platform/process/console.h"
#include "platform/directories/dos_path.h"
#include "platform/files/file.h"
#include "platform/files/file_failure.h"
#include "platform/directories/held_directories.h"
#include "platform/process/run_identity.h"
#include "platform/files/working_name.h"
#include "platform/directories/run_lock.h"
#include "platform/process/stop_signals.h"
#include "record/node_record.h"
#include "run/run_state.h"
#include "run/run_status.h"

namespace {

const std::string kTitle = "NetShip v" NETSHIP_VERSION;
const std::string kCredit = "Gathers netmail and mail bundles for the uplink";

void DrawBanner() {
  writeAt(22, 0, 11, 0, kTitle);
  writeAt(23, 0, 7, 0, kCredit);
  writeAt(24, 0, 9, 0, std::string(68, '\xc4'));
}

// The start-up line of a log the run ends at, naming the log as the
// configuration writes it and why: "netship: cannot open log NETSHIP.LOG:
// No such file or directory".
void LogFailureLine(const char* step) {
  platform::ConsoleErrorLine("netship: cannot " + std::string(step) + " log " +
                             VisibleControls(settings.logFileWritten) + ": " + platform::LastFailureText());
}

// A new log gets its name as the configuration writes it, so that rules
// written for that name (logrotate) find it; an existing one is found
// whatever its letter case.
void OpenLog() {
  try {
    OpenLogChannel(settings.logFileWritten);
  } catch (const RunStopped&) {
    LogFailureLine("open");
    throw;
  }
}

// The log's head is the first the log takes: a log that takes none (a full
// disk, a file-size limit) ends the run before any mail is touched, and is
// named as one that cannot be opened is.
void WriteLogHead(void (*lines)()) {
  try {
    lines();
  } catch (const RunStopped&) {
    LogFailureLine("write");
    throw;
  }
}

// Settings that would let a subject or a run damage the mail end the run
// before the log is opened or any message is touched.
void RefuseUnsafeSettings(const std::string& configPath) {
  const std::vector<SettingsClash> clashes = UnsafeSettings(settings, configPath);
  if (!clashes.empty()) RefuseSettings(clashes.front().line);
}

void WriteRunHead() {
  logLine(std::string(25, ' ') + platform::SystemDateText() + " <*> " + platform::SystemTimeText());
  if (!settings.deleteProcessed) logLine(std::string(15, ' ') + "Messages Will Not Be Deleted During This Run");
  logLine(std::string(76, '='));
}

void WriteLogTitle() {
  logLine("");
  logLine(std::string(24, ' ') + kTitle);
  logLine(std::string(76, '='));
}

// Taken right after the run head, before anything in NETMAIL is listed:
// two runs over the same messages would pack each of them twice. False when
// this run must end here without touching anything.
bool TakeRunLockStep(platform::RunLock& lock) {
  const std::string hostDir = settings.netmailDir.empty() ? std::string(".") : platform::HostPath(settings.netmailDir);
  switch (platform::TakeRunLock(lock, hostDir)) {
    case platform::RunLockResult::Held:
    case platform::RunLockResult::NoDirectory: return true;  // a missing directory is reported by the listing
    case platform::RunLockResult::Busy:
      reportLine("Another Run Holds " + settings.netmailDir + " - Nothing Done");
      HeldByOthersLine(hostDir, "Another Run Holds It - Nothing Done");
      return false;
    case platform::RunLockResult::Stopped: return false;
  }
  return false;
}

void ReportStop(int signal) {
  const std::string line = "Stopped By Signal" + ReportForm(signal) + " - Messages Left Wait For A Later Run";
  reportLine(line);
  WarningLine({}, line);
}

// What the mail steps did, and the stop signal that ended them early (0
// for none).
struct MailHandled {
  MailDone done;
  int stopSignal = 0;
};

// The run's mail, under the run lock: what a cut-short run left (the
// record's group, bundle copies, files not yet listed for the mailer),
// then every message.
MailHandled HandleMail() {
  WriteLogHead(WriteRunHead);
  // From here the log holds what went wrong: each failure is a line of its
  // own on standard error too.
  StartFailureLines();
  platform::RunLock runLock;  // held until the mail is done, or the run unwinds
  const bool locked = TakeRunLockStep(runLock);
  if (const int signal = platform::StopSignal()) {
    ReportStop(signal);
    return {{}, signal};
  }
  if (!locked) return {};
  if (settings.noRoute.linesIgnored > 0) {
    reportLine("NOROUTE Table Full -" + ReportForm(settings.noRoute.linesIgnored) + " Lines Beyond 100 Ignored");
  }
  ReadNodeRecord();
  // A letter --post was cut short in is no letter: its working file goes.
  platform::SweepStaleWorkingFiles(settings.netmailDir);
  MailDone done;
  // Before anything is written in OUTBOUND: the packets an interrupted run
  // left under working names are named from the record, not swept away.
  // What an earlier run left and this one lists counts as written by it:
  // the batch then polls.
  done.packetWritten |= FinishInterruptedGroup();
  done.bundleMoved |= FinishInterruptedBundles();
  const ListedWaiting waiting = ListWhatWaits();
  done.packetWritten |= waiting.packets;
  done.bundleMoved |= waiting.bundles;
  const MailDone scanned = ScanNetmail();
  done.packetWritten |= scanned.packetWritten;
  done.bundleMoved |= scanned.bundleMoved;
  done.stoppedAtExistingTarget = scanned.stoppedAtExistingTarget;
  CloseNodeRecord();
  if (done.stoppedAtExistingTarget) return {done, 0};
  if (const int signal = platform::StopSignal()) {
    ReportStop(signal);
    return {done, signal};
  }
  return {done, 0};
}

RunStage runStage = RunStage::Configuration;

// The exit code of a run: what it did, 136 where a bundle's existing target
// stopped it, or 128 + the signal that stopped it.
int StartUpAndScan(const std::string& configPath) {
  runStage = RunStage::Configuration;
  clearScreen();
  const std::string timeText = platform::SystemTimeText();
  const std::string dateText = platform::SystemDateText();
  SeedPacketName(TimeDate2Second(timeText, dateText), GivenNamesUpTo);
  ReadConfiguration(configPath);
  if (const std::string refused = TakeOutboundOwnersIdentity(settings); !refused.empty()) {
    platform::ConsoleErrorLine(refused);
    throw RunStopped{kRunEndedExitCode};
  }
  RefuseUnsafeSettings(configPath);
  runStage = RunStage::Log;
  OpenLog();
  WriteLogHead(WriteLogTitle);
  runStage = RunStage::Mail;
  DrawBanner();
  setColors(7, 0);
  moveCursor(25, 1);
  screenLine("");
  const MailHandled mail = HandleMail();
  if (mail.done.packetWritten) RaiseStatusForPacket();
  if (mail.done.bundleMoved) RaiseStatusForBundle();
  // The run ends where the bundle stopped it: the log closes with every
  // other file.
  if (mail.done.stoppedAtExistingTarget) return kTargetExistsExitCode;
  setColors(7, 0);
  CloseLogChannel();
  return mail.stopSignal != 0 ? 128 + mail.stopSignal : ExitCodeFor(runTally.status);
}

}  // namespace

std::string GivenConfigurationPath(std::string_view commandTail) {
  while (!commandTail.empty() && commandTail.front() == ' ') commandTail.remove_prefix(1);
  return commandTail.empty() ? "netship.cfg" : std::string(commandTail);
}

std::string ConfigurationPath(std::string_view commandTail) {
  // Lines on standard error name the file as the sysop gave it.
  configurationPathGiven = GivenConfigurationPath(commandTail);
  // The default is read as written; a path given is taken in capitals.
  const bool given = commandTail.find_first_not_of(' ') != std::string_view::npos;
  return given ? platform::UpperCase(GivenConfigurationPath(commandTail)) : GivenConfigurationPath(commandTail);
}

std::string TakeOutboundOwnersIdentity(const Settings& s) {
  const std::string dir = ResolveOutbound(OutboundSettingsOf(s)).hostDir;
  if (!platform::RunsAsRoot()) return {};
  // Asked of the directory the run then holds and works in: what it makes
  // there is that user's.
  std::string reason;
  const std::optional<platform::RunIdentity> owner = platform::OwnerIdentity(dir, reason);
  if (!owner) {
    return "netship: cannot take the identity of the owner of OUTBOUND " + VisibleControls(dir) + ": " + reason +
           " - Nothing Done";
  }
  if (!platform::TakeIdentity(*owner, reason)) {
    return "netship: cannot take the identity of " + platform::IdentityText(*owner) + ", the owner of OUTBOUND " +
           VisibleControls(dir) + ": " + reason + " - Nothing Done";
  }
  return {};
}

int RunNetShip(std::string_view commandTail, const RunChoices& choices) {
  if (choices.quiet && platform::CurrentConsoleKind() != platform::ConsoleKind::Silent) {
    platform::SetConsoleKind(platform::ConsoleKind::Quiet);
  }
  // Before the handlers: a stop that comes once they are in place is kept.
  ResetRunState();
  const platform::CaughtStopSignals caught = platform::CatchStopSignals();
  ViewStart();
  int exitCode = 0;
  try {
    exitCode = StartUpAndScan(ConfigurationPath(commandTail));
  } catch (const RunStopped& stop) {
    exitCode = stop.exitCode;
  }
  FinishPackingCloses();
  // Lines held for a group the end cut short still reach the log.
  ReleaseOutput();
  // An early end unwinds past the log; it is closed with everything else.
  logChannel.file = platform::File{};
  platform::ForgetDirectories();
  ViewFinish();
  platform::ReleaseStopSignals(caught);
  if (choices.quiet && platform::CurrentConsoleKind() == platform::ConsoleKind::Quiet) {
    const std::string summary = RunSummary();
    if (!summary.empty()) platform::ConsoleWrite(summary + "\n");
    platform::ConsoleFlush();
  }
  return choices.strict ? StrictExitCode(exitCode, runTally.failures, runTally.heldByOthers, runStage) : exitCode;
}
