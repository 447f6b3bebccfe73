#include "errors/error_trap.h"

#include "errors/error_messages.h"
#include "output/console_view.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "platform/process/console.h"
#include "platform/failure_report.h"

namespace {

// The trap of the run: whether a report is being made, and of which code.
struct ErrorTrapState {
  bool reporting = false;
  ErrorCode currentCode = 0;
};
ErrorTrapState trap;

const std::string kContextName = "Main Module";

// The sign position, the digits and one trailing blank: " 53 ".
std::string SignedWithTrailingBlank(long number) { return ReportForm(number) + " "; }

// What the screen says of a code, for the line on standard error.
std::string ReasonFor(ErrorCode code) {
  // The ranges match those in ErrorReport and must stay in step: 205 gives "Special Error 205",
  // while 150 and 211 are undefined.
  if (code < 100) return std::string(ErrorMessageFor(code).screenText);
  if (code >= 200 && code <= 210) return "Special Error " + std::to_string(code);
  return "Undefined Internal Error";
}

[[noreturn]] void EndRunDuringReport(ErrorCode code) {
  const std::string line = std::string(ErrorMessageFor(code).screenText) + " (failure while reporting error " +
                           std::to_string(trap.currentCode) + " in " + kContextName + ")";
  screenLine(line);
  FailureLine(platform::FailingPath(), line);
  ViewFinish();
  trap.reporting = false;
  throw RunStopped{kRunEndedExitCode};
}

}  // namespace

void ArmErrorTrap() {
  platform::InstallFailureHandler(ErrorTrap);
  trap = ErrorTrapState{};
}

void ErrorTrap(ErrorCode code) {
  if (trap.reporting) EndRunDuringReport(code);
  trap.reporting = true;
  trap.currentCode = code;
  // Taken before the report, whose own steps may fail and name another file.
  const std::string file = platform::FailingPath();
  const bool following = platform::FailureFollowsEarlier();
  ErrorReport(kContextName);
  trap.reporting = false;
  // A step that an earlier failure on its file stops (an open that failed,
  // a lock another program holds) is in the log as the error trap reports
  // every step; the sysop hears of the file once, and the run counts one
  // failure.
  if (following) return;
  FailureLine(file, ReasonFor(code));
}

void ErrorReport(const std::string& contextName) {
  const ErrorCode code = trap.currentCode;
  if (code == kDeviceFault || code == kOutOfPaper) return;
  setColors(7, 1);
  clearScreen();
  moveCursor(25, 1);
  setColors(7, 4);
  std::string title = "Mode: " + contextName + " Error Handler ";
  title.resize(80, ' ');
  screenText(title);
  moveCursor(4, 1);
  setColors(7, 1);
  reportLine("Error Detected = " + SignedWithTrailingBlank(code) + " in " + contextName);
  screenLine("");
  setColors(14, 1);
  if (code < 100) {
    ShowErrorText();
  } else if (code >= 200 && code <= 210) {
    screenLine("Special Error " + std::to_string(code));
  } else {
    screenLine("Undefined Internal Error");
  }
  setColors(7, 1);
  const std::string blanks(37, ' ');
  screenLine(blanks);
  screenLine("    No Corrective Action Taken...    ");
  screenLine(blanks);
  setColors(7, 0);
}

void ShowErrorText() {
  const ErrorMessage message = ErrorMessageFor(trap.currentCode);
  screenLine(message.screenText);
  if (message.logText) logLine(*message.logText);
}
