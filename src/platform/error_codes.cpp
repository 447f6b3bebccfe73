#include "platform/error_codes.h"

#include <cerrno>

namespace platform {

// errno                       -> code  text
// ENOENT (file)               -> 53    File not found
// ENOENT (directory), ENOTDIR -> 76    Path not found
// ENAMETOOLONG, EINVAL        -> 64    Bad file name
// EACCES, EPERM, EROFS, EAGAIN-> 70    Permission denied
// EBUSY, ETXTBSY, EISDIR,
// ELOOP, ENOLCK, others       -> 75    Path/File access error
// EMFILE, ENFILE              -> 67    Too many files
// ENOSPC, EDQUOT, EFBIG       -> 61    Disk full
// EBADF                       -> 52    Bad file name or number
// EEXIST                      -> 58    File already exists
// EIO                         -> 57    Device I/O error
// ENOMEM                      -> 7     Out of memory
ErrorCode ErrorCodeForErrno(int err, bool directoryMissing) {
  switch (err) {
    case ENOENT: return directoryMissing ? 76 : 53;
    case ENOTDIR: return 76;
    case ENAMETOOLONG:
    case EINVAL: return 64;
    case EACCES:
    case EPERM:
    case EROFS:
    case EAGAIN: return 70;
    case EMFILE:
    case ENFILE: return 67;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 61;
    case EBADF: return 52;
    case EEXIST: return 58;
    case EIO: return 57;
    case ENOMEM: return 7;
    default: return 75;
  }
}

}  // namespace platform
