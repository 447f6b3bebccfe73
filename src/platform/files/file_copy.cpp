#include "platform/files/file_copy.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fault_seam.h"
#include "platform/files/file_failure.h"
#include "platform/files/file_io.h"

namespace platform {

namespace {

bool RefusedBySystem(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// copy_file_range at both files' positions, which it moves on.
ssize_t CopyInSystem(const File& source, const File& target, std::size_t size) {
  const SystemCopy systemCopy = SystemCopyAsSet();
  if (systemCopy == SystemCopy::Refused) {
    errno = EXDEV;
    return -1;
  }
  if (systemCopy == SystemCopy::CutShort) size = (size + 1) / 2;
  for (;;) {
    const ssize_t n = ::copy_file_range(source.fd, nullptr, target.fd, nullptr, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}


}  // namespace


std::optional<std::size_t> CopyChunk(File& source, File& target, char* buffer, std::size_t size,
                                     bool& systemCopies) {
  if (int err = TakeFault(FileOp::Read, source.hostPath)) return FailErrnoAt(err, source.hostPath), std::nullopt;
  if (!ReadAllowed(source)) return std::nullopt;
  // A target we could not lock is left to the Write step, which refuses it.
  std::size_t inSystem = 0;
  if (systemCopies && target.isOpen() && !target.lockedByOther) {
    const ssize_t n = CopyInSystem(source, target, size);
    if (n < 0 && !RefusedBySystem(errno)) return FailErrnoAt(errno, source.hostPath), std::nullopt;
    if (n < 0) systemCopies = false;
    if (n > 0) {
      inSystem = static_cast<std::size_t>(n);
      target.openedCurrent = false;  // written past Write, which would say so itself
    }
  }
  // At the end of source this read finds nothing more.
  std::size_t buffered = 0;
  if (inSystem < size) {
    const std::optional<std::size_t> got = ReadPastSeam(source, buffer, size - inSystem);
    if (!got) return std::nullopt;
    buffered = *got;
  }
  if (inSystem + buffered == 0) return 0;
  if (!Write(target, buffer, buffered)) return std::nullopt;
  return inSystem + buffered;
}

}  // namespace platform
