/*
 * Reads and sets the modification time of an open file through its descriptor, each call taking
 * its fault from the seam before checking that the file is open.
 */
#include "platform/files/file_date.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fault_seam.h"
#include "platform/files/file_failure.h"

namespace platform {

std::optional<timespec> LastWriteTime(File& file) {
  if (int err = TakeFault(FileOp::GetDate, file.hostPath)) return FailErrnoAt(err, file.hostPath), std::nullopt;
  if (!file.isOpen()) return FailNotOpen(file.hostPath), std::nullopt;
  if (file.openedCurrent) return file.opened.modified;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return FailErrnoAt(errno, file.hostPath), std::nullopt;
  return info.st_mtim;
}

bool SetLastWriteTime(File& file, const timespec& when) {
  if (int err = TakeFault(FileOp::SetDate, file.hostPath)) return FailErrnoAt(err, file.hostPath);
  if (!file.isOpen()) return FailNotOpen(file.hostPath);
  // The first entry is the access time, which UTIME_OMIT leaves alone.
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  // Cleared before the call, so even after a failed one LastWriteTime asks fstat again.
  file.openedCurrent = false;
  if (::futimens(file.fd, times) != 0) return FailErrnoAt(errno, file.hostPath);
  return true;
}
}  // namespace platform
