/*
 * Turns an errno or a ready ErrorCode into a report to the error trap; the errno routines first
 * note the cause, which LastFailureText reads back, and then end in Fail.
 */
#include "platform/files/file_failure.h"

#include <cerrno>
#include <cstring>

#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/files/file.h"

namespace platform {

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
  NoteFailureCause({err, nullptr});
  // Only ENOENT with a path costs the look at the parent directory; any other errno is mapped
  // without it.
  const bool dirMissing = err == ENOENT && !hostPath.empty() && ParentDirectoryMissing(hostPath);
  return Fail(ErrorCodeForErrno(err, dirMissing), hostPath);
}

bool FailErrnoAt(int err, const std::string& hostPath) {
  NoteFailureCause({err, nullptr});
  return Fail(ErrorCodeForErrno(err), hostPath);
}

bool Refuse(const char* what, int err, const std::string& hostPath) {
  // The code still comes from err, while what takes precedence over it in LastFailureText.
  NoteFailureCause({err, what});
  return Fail(ErrorCodeForErrno(err), hostPath);
}

// Searches the string's full length, where a C string function would stop at the NUL.
bool HoldsNul(const std::string& hostPath) { return hostPath.find('\0') != std::string::npos; }

std::string LastFailureText() {
  const FailureCause& cause = LastFailureCause();
  return cause.refusal != nullptr ? cause.refusal : std::strerror(cause.err);
}

}  // namespace platform
