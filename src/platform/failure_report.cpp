#include "platform/failure_report.h"

namespace platform {

namespace {

FailureHandler installedHandler = nullptr;
std::string failingPath;
bool followsEarlier = false;

}  // namespace

void InstallFailureHandler(FailureHandler handler) { installedHandler = handler; }


void ReportFailure(ErrorCode code, std::string_view hostPath) {
  if (installedHandler == nullptr) return;
  failingPath.assign(hostPath);
  followsEarlier = false;
  installedHandler(code);
}

void ReportFollowingFailure(ErrorCode code, std::string_view hostPath) {
  if (installedHandler == nullptr) return;
  failingPath.assign(hostPath);
  followsEarlier = true;
  installedHandler(code);
}

const std::string& FailingPath() { return failingPath; }

bool FailureFollowsEarlier() { return followsEarlier; }

QuietFailures::QuietFailures() : previous(installedHandler) { installedHandler = nullptr; }

QuietFailures::~QuietFailures() { installedHandler = previous; }

}  // namespace platform
