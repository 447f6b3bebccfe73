#include "platform/files/file_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/fault_seam.h"
#include "platform/files/file_failure.h"

namespace platform {

namespace {

constexpr off_t kWholeFileLockLength = 0xFFFFFFFFLL;

bool LockRegion(File& file, short type) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = kWholeFileLockLength;
  return ::fcntl(file.fd, F_SETLK, &region) == 0;
}

}  // namespace

bool LockWhole(File& file) {
  // Under a working name no other program looks at, the file has nobody to
  // be kept off it; it is named only once whole.
  if (file.isOpen() && file.underWorkingName) return true;
  if (int err = TakeFault(FileOp::Lock, file.hostPath)) {
    file.lockedByOther = err == EAGAIN || err == EACCES;
    return FailErrnoAt(err, file.hostPath);
  }
  if (!file.isOpen()) return FailNotOpen(file.hostPath);
  if (LockRegion(file, file.readOnly ? F_RDLCK : F_WRLCK)) return true;
  const int err = errno;
  file.lockedByOther = err == EAGAIN || err == EACCES;
  return FailErrnoAt(err, file.hostPath);
}

bool UnlockWhole(File& file) {
  if (int err = TakeFault(FileOp::Unlock, file.hostPath)) return FailErrnoAt(err, file.hostPath);
  if (!file.isOpen()) return FailNotOpen(file.hostPath);
  // Our lock was refused, so there is nothing of ours to release.
  if (file.lockedByOther) return true;
  // Nobody else waits on a file of our making; its close releases the lock.
  if (file.ownMaking) return true;
  if (LockRegion(file, F_UNLCK)) return true;
  return FailErrnoAt(errno, file.hostPath);
}
}  // namespace platform
