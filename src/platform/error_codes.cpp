#include "platform/error_codes.h"

#include <cerrno>

namespace platform {

// errno                       -> code  text
// ENOENT (file)               -> 53    File not found
// ENOENT (directory), ENOTDIR -> 76    Path not found
// ENAMETOOLONG, EINVAL        -> 64    Bad file name (so is a path
//                                        holding NUL, refused before use)
// EACCES, EPERM, EROFS, EAGAIN-> 70    Permission denied
// EBUSY, ETXTBSY, EISDIR,
// ELOOP, ENOLCK, others       -> 75    Path/File access error
// EMFILE, ENFILE              -> 67    Too many files
// ENOSPC, EDQUOT, EFBIG       -> 61    Disk full (EFBIG: the file-size
//                                        limit, SIGXFSZ being ignored)
// EBADF                       -> 52    Bad file name or number
// EEXIST                      -> 58    File already exists
// EIO                         -> 57    Device I/O error
// ENOMEM                      -> 7     Out of memory
ErrorCode ErrorCodeForErrno(int err, bool directoryMissing) {
  switch (err) {
    case ENOENT: return directoryMissing ? kPathNotFound : kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case ENAMETOOLONG:
    case EINVAL: return kBadFileName;
    case EACCES:
    case EPERM:
    case EROFS:
    case EAGAIN: return kPermissionDenied;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EBADF: return kFileNotOpen;
    case EEXIST: return kFileAlreadyExists;
    case EIO: return kDeviceIoError;
    case ENOMEM: return kOutOfMemory;
    default: return kPathFileAccessError;
  }
}

}  // namespace platform
