#include "run/dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "config/read_configuration.h"
#include "config/safe_settings.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/decide_routing.h"
#include "netmail/dispatch_message.h"
#include "netmail/scan_netmail.h"
#include "netmail/transfer_bundle.h"
#include "output/log_channel.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "outbound/flow_file.h"
#include "platform/process/clock.h"
#include "platform/process/console.h"
#include "platform/directories/dos_path.h"
#include "platform/directories/held_directories.h"
#include "platform/files/mailer_files.h"
#include "platform/directories/path_query.h"
#include "run/run.h"
#include "run/run_state.h"
#include "run/run_status.h"
#include "outbound/own_names.h"

namespace {

// The bundle targets a dry run has had moved (in capitals): a later message
// naming one finds it taken, as the run would.
using MovedTargets = std::set<std::string>;

void Print(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }
void PrintError(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

void Tell(const StoredMessage& message, const std::string& what) { Print(message.messagePath + ": " + what); }

std::string Address(const MessageHeader& header) {
  return Trimmed(header.destNet) + "/" + Trimmed(header.destNode);
}

std::string RoutingReason(RoutingRefusal refusal, const MessageHeader& header) {
  switch (refusal) {
    case RoutingRefusal::FileAttached: return "a file attach, never routed";
    case RoutingRefusal::Sent: return "already marked Sent";
    case RoutingRefusal::HoldForPickup: return "held for pickup, never routed";
    case RoutingRefusal::OwnNet: return "for our own net " + Trimmed(header.destNet) + ", never routed";
    case RoutingRefusal::FlagsDir: return "a FLAGS DIR kludge in its text, never routed";
    case RoutingRefusal::NoRoute: return "a NOROUTE line names " + Address(header);
    case RoutingRefusal::None: break;
  }
  return "";
}

// Why a message whose body was not read is never packed.
std::string NotReadWhole(const StoredMessage& message) {
  if (message.file.opened.size > kMessageSizeLimit) {
    return "larger than " + std::to_string(kMessageSizeLimit) + " bytes, never packed";
  }
  return "its text could not be read whole";
}

void Join(std::string& text, const std::string& part, const char* between) {
  if (!text.empty()) text += between;
  text += part;
}

// What the dispatch would do with a message to the uplink: pack it for a
// robot, move the bundle it announces, both or neither.
MailDone JudgeMessageToUplink(const StoredMessage& message, MovedTargets& movedTargets) {
  MailDone done;
  MessageHeader header = message.header;
  CutAtFirstNul(header.toUserName);
  CutAtFirstNul(header.subject);
  std::string did, why;
  if (IsToRobot(header)) {
    if (HasAttribute(header.attribute, kSent)) {
      why = "to the uplink's robot, already marked Sent";
    } else if (!message.bodyRead) {
      why = NotReadWhole(message);
    } else {
      did = "packed for a robot";
      why = "to " + FieldText(FieldView(header.toUserName)) + " at " + Address(header);
      done.packetWritten = true;
    }
  }
  platform::File source;
  const BundleCheck bundle = CheckBundle(header, source, platform::OpenMode::ReadOnly);
  const bool targetTaken = bundle.targetExists || (bundle.acceptable && movedTargets.count(platform::UpperCase(bundle.target)) > 0);
  if (bundle.announced && targetTaken) {
    Join(why, "the bundle's target " + bundle.target + " exists: the run stops here with 136", "; ");
    done.stoppedAtExistingTarget = true;
  } else if (bundle.announced && bundle.acceptable) {
    Join(did, "bundle moved", " and ");
    Join(why, bundle.source + " to " + bundle.target, "; ");
    movedTargets.insert(platform::UpperCase(bundle.target));
    done.bundleMoved = true;
  } else if (bundle.announced) {
    ++runTally.failures;  // as the run counts a bundle it cannot move
    Join(why, "the bundle " + bundle.source + " cannot be taken (missing, not a plain file under PACKETS, or a mailer's name)",
         "; ");
  }
  if (why.empty()) why = "to the uplink, neither to its robots nor announcing a bundle";
  Tell(message, (did.empty() ? "left" : did) + " (" + why + ")");
  return done;
}

MailDone JudgeMessage(StoredMessage& message, MovedTargets& movedTargets) {
  const MessageHeader& header = message.header;
  if (IsToUplink(header)) return JudgeMessageToUplink(message, movedTargets);
  MailDone done;
  const RoutingRefusal refusal = JudgeRouting(header, message.body);
  if (refusal != RoutingRefusal::None) {
    Tell(message, "left (" + RoutingReason(refusal, header) + ")");
  } else if (!message.bodyRead) {
    Tell(message, "left (" + NotReadWhole(message) + ")");
  } else {
    Tell(message, "packed as routed (for " + Address(header) + ", which routing allows)");
    done.packetWritten = true;
  }
  return done;
}

void TellLeft(const StoredMessage& message, MessageLeft why) {
  switch (why) {
    case MessageLeft::Unreadable: Tell(message, "left (its header cannot be read whole)"); break;
    case MessageLeft::StillBeingWritten:
      Tell(message, "left (still being written: its text has no end yet and the file changed just now)");
      break;
  }
}

// What keeps a run from opening its log for appending, as the run says it;
// empty when nothing does.
std::string LogProblem() {
  const std::string host = platform::HostPath(settings.logFileWritten);
  std::string reason;
  if (const platform::PathLook look = platform::LookAtPath(host, false); look.err == 0) {
    if (!S_ISREG(look.mode) || look.links != 1) {
      reason = "not a regular file of its own";
    } else if (const int err = platform::WriteRefusal(host, false)) {
      reason = std::strerror(err);
    }
  } else if (look.err != ENOENT) {
    reason = std::strerror(look.err);
  } else if (const int err = platform::WriteRefusal(platform::HostDirectoryOf(host), true)) {
    reason = std::strerror(err);
  }
  return reason.empty() ? reason : "netship: cannot open log " + VisibleControls(settings.logFileWritten) + ": " + reason;
}

int JudgeRun(const std::string& configPath, RunStage& stage) {
  stage = RunStage::Configuration;
  try {
    TimeDate2Second(platform::SystemTimeText(), platform::SystemDateText());
  } catch (const RunStopped& stop) {
    Print("the clock lies outside 1980 to 2047: a run does nothing");
    return stop.exitCode;
  }
  if (const std::string stop = ReadSettingsForCommand(configPath, settings); !stop.empty()) {
    PrintError(stop);
    return kRunEndedExitCode;
  }
  // As root it judges with the rights the run would have: what that user
  // cannot read or write is what the run meets.
  if (const std::string refused = TakeOutboundOwnersIdentity(settings); !refused.empty()) {
    PrintError(refused);
    return kRunEndedExitCode;
  }
  if (const auto clashes = UnsafeSettings(settings, configPath); !clashes.empty()) {
    PrintError("netship: " + VisibleControls(clashes.front().line));
    return kRunEndedExitCode;
  }
  stage = RunStage::Log;
  if (const std::string problem = LogProblem(); !problem.empty()) {
    PrintError(problem);
    return kRunEndedExitCode;
  }
  // The lines here are the dry run's own: the run's debug lines would go to
  // a log that is not written. Only now: before, a failure with no log to
  // report it in ends the dry run as it ends a run.
  stage = RunStage::Mail;
  settings.debug = false;
  logChannel.discarded = true;
  MovedTargets movedTargets;
  MailDone done;
  // What a run lists first, left unlisted by an earlier one, counts as written.
  for (const std::string& path : WaitingUnlisted()) {
    Print(path + ": listed for the mailer (waiting unlisted in outbound)");
    const bool packet = IsPacketFileName(path.substr(path.rfind('/') + 1));
    (packet ? done.packetWritten : done.bundleMoved) = true;
  }
  JudgeNetmail([&movedTargets](StoredMessage& message) { return JudgeMessage(message, movedTargets); }, TellLeft,
               done);
  if (done.stoppedAtExistingTarget) return kTargetExistsExitCode;
  if (done.packetWritten) RaiseStatusForPacket();
  if (done.bundleMoved) RaiseStatusForBundle();
  return ExitCodeFor(runTally.status);
}

}  // namespace

int DryRun(std::string_view commandTail, bool strict) {
  ResetRunState();
  // The screen a run would draw is not shown, and its log lines go nowhere.
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  int exitCode = 0;
  RunStage stage = RunStage::Configuration;
  try {
    exitCode = JudgeRun(ConfigurationPath(commandTail), stage);
  } catch (const RunStopped& stop) {
    exitCode = stop.exitCode;
  }
  // As a strict run would end: the failures here are those of reading a
  // message, or a bundle it could not move.
  if (strict) exitCode = StrictExitCode(exitCode, runTally.failures, runTally.heldByOthers, stage);
  std::fflush(stdout);
  logChannel.discarded = false;
  platform::ForgetDirectories();
  return exitCode;
}
