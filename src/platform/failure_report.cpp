#include "platform/failure_report.h"

namespace platform {

namespace {

FailureHandler installedHandler = nullptr;

}  // namespace

void InstallFailureHandler(FailureHandler handler) { installedHandler = handler; }

void ReportFailure(ErrorCode code) {
  if (installedHandler != nullptr) installedHandler(code);
}

QuietFailures::QuietFailures() : previous(installedHandler) { installedHandler = nullptr; }

QuietFailures::~QuietFailures() { installedHandler = previous; }

}  // namespace platform
