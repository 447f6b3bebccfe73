/*
 * Holds a single process-wide record of the failure being handed on and passes its code to the
 * installed handler. Path and follow-on mark are stored before the handler is called, because it
 * receives only the code and asks for the rest through FailingPath and FailureFollowsEarlier.
 */
#include "platform/failure_report.h"

namespace platform {

namespace {

// Where failures go, the one being handed on, and why the last file step
// failed.
struct Failures {
  FailureHandler handler = nullptr;
  std::string path;
  bool followsEarlier = false;
  FailureCause cause;
};
Failures failures;

}  // namespace

void InstallFailureHandler(FailureHandler handler) { failures.handler = handler; }


void ReportFailure(ErrorCode code, std::string_view hostPath) {
  // Silent failures leave the path and mark of the last one handed on as they were.
  if (failures.handler == nullptr) return;
  failures.path.assign(hostPath);
  failures.followsEarlier = false;
  failures.handler(code);
}

void ReportFollowingFailure(ErrorCode code, std::string_view hostPath) {
  if (failures.handler == nullptr) return;
  failures.path.assign(hostPath);
  failures.followsEarlier = true;
  failures.handler(code);
}

const std::string& FailingPath() { return failures.path; }

bool FailureFollowsEarlier() { return failures.followsEarlier; }

void NoteFailureCause(FailureCause cause) { failures.cause = cause; }

const FailureCause& LastFailureCause() { return failures.cause; }

void ForgetFailures() { failures = Failures{}; }

QuietFailures::QuietFailures() : previous(failures.handler) { failures.handler = nullptr; }

// Nested guards unwind in reverse order; a handler installed while one is alive is overwritten
// here.
QuietFailures::~QuietFailures() { failures.handler = previous; }

}  // namespace platform
