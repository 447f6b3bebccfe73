#include "platform/files/file_failure.h"

#include <cerrno>
#include <cstring>

#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/files/file.h"

namespace platform {

namespace {

int lastFailureErrno = 0;
const char* lastRefusal = nullptr;  // what the file was, when that refused it

}  // namespace

bool Fail(ErrorCode code, const std::string& hostPath) {
  ReportFailure(code, hostPath);
  return false;
}

bool FailNotOpen(const std::string& hostPath) {
  ReportFollowingFailure(kFileNotOpen, hostPath);
  return false;
}

bool FailLockedByOther(const std::string& hostPath) {
  ReportFollowingFailure(kPermissionDenied, hostPath);
  return false;
}

bool FailErrno(int err, const std::string& hostPath) {
  lastFailureErrno = err;
  lastRefusal = nullptr;
  const bool dirMissing = err == ENOENT && !hostPath.empty() && ParentDirectoryMissing(hostPath);
  return Fail(ErrorCodeForErrno(err, dirMissing), hostPath);
}

bool FailErrnoAt(int err, const std::string& hostPath) {
  lastFailureErrno = err;
  lastRefusal = nullptr;
  return Fail(ErrorCodeForErrno(err), hostPath);
}

bool Refuse(const char* what, int err, const std::string& hostPath) {
  lastFailureErrno = err;
  lastRefusal = what;
  return Fail(ErrorCodeForErrno(err), hostPath);
}

bool HoldsNul(const std::string& hostPath) { return hostPath.find('\0') != std::string::npos; }

std::string LastFailureText() { return lastRefusal != nullptr ? lastRefusal : std::strerror(lastFailureErrno); }

}  // namespace platform
