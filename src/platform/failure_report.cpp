/*
 * Passes a failure to one process-wide handler, storing its path first so the handler can read it
 * back; without a handler both are dropped.
 */
#include "platform/failure_report.h"

namespace platform {

namespace {

FailureHandler installedHandler = nullptr;
std::string failingPath;

}  // namespace

void InstallFailureHandler(FailureHandler handler) { installedHandler = handler; }

void ReportFailure(ErrorCode code) { ReportFailure(code, {}); }

void ReportFailure(ErrorCode code, std::string_view hostPath) {
  if (installedHandler == nullptr) return;
  failingPath.assign(hostPath);
  installedHandler(code);
}

const std::string& FailingPath() { return failingPath; }

// Nested instances must end in reverse order of their making.
QuietFailures::QuietFailures() : previous(installedHandler) { installedHandler = nullptr; }

QuietFailures::~QuietFailures() { installedHandler = previous; }

}  // namespace platform
