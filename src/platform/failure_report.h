// Where the platform's failures go. The run installs its error trap here as
// it arms it, so that this layer reports without knowing the report.
#pragma once

#include <string>
#include <string_view>

#include "platform/error_codes.h"

namespace platform {

using FailureHandler = void (*)(ErrorCode code);

// Replaces the handler; nullptr makes failures silent.
void InstallFailureHandler(FailureHandler handler);

// Hands one failure to the installed handler, which may not return (a
// failure while a report is being made ends the run), naming the file or
// directory (a host path) the failing step worked on, where there is one.
void ReportFailure(ErrorCode code, std::string_view hostPath = {});

// The same for a step refused only because of an earlier failure on its
// file, which was handed on already: a file whose open failed, or whose
// lock another program holds. Reported as every failure is, but it is no
// new failure of the run's.
void ReportFollowingFailure(ErrorCode code, std::string_view hostPath);

// That file or directory, while its failure is handed on; empty when the
// step named none.
const std::string& FailingPath();
// True while the failure handed on is one that follows an earlier one.
bool FailureFollowsEarlier();

// Why the last file step that failed did: its errno, and what the file was
// where that refused it (nullptr: the errno says why). Kept until the next
// such failure, for a line that says why (LastFailureText).
struct FailureCause {
  int err = 0;
  const char* refusal = nullptr;
};
void NoteFailureCause(FailureCause cause);
const FailureCause& LastFailureCause();

// A new run: no failure handed on or noted, and none handled until the
// error trap is armed again.
void ForgetFailures();

// While one is alive, failures are silent: the routines still give their
// failure values, for a step whose caller tells its outcome in a line of
// its own, such as a bundle copy. The handler before it comes back after.
struct QuietFailures {
  QuietFailures();
  ~QuietFailures();
  QuietFailures(const QuietFailures&) = delete;
  QuietFailures& operator=(const QuietFailures&) = delete;

  FailureHandler previous;
};

}  // namespace platform
