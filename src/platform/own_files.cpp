/*
 * Reads the run's own files, renames finished ones and tells files and directories apart by
 * identity. Most operations ask TakeFault before they touch the system, and a nonzero answer is
 * handled as if the system call had failed. HostPathAt turns a path into a directory descriptor
 * and a name for the *at calls. A rename that succeeded is passed on through the NoteName
 * functions, so these must follow the system call and never precede it.
 */
#include "platform/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>

#include "platform/dos_path.h"
#include "platform/file_failure.h"
#include "platform/held_directories.h"
#include "platform/own_process.h"
#include "platform/path_query.h"
#include "platform/fault_seam.h"

namespace platform {

std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& hostDir) {
  const std::optional<std::string> resolved = RealPath(hostDir);
  if (!resolved) return FailErrno(errno), std::nullopt;
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) return FailErrno(errno), std::nullopt;
  if (!S_ISDIR(info.st_mode)) return FailErrno(ENOTDIR), std::nullopt;
  return DirectoryIdentity{info.st_dev, info.st_ino, *resolved};
}

OwnFileRead ReadOwnFile(const std::string& hostPath, std::size_t limit, std::string& bytes) {
  bytes.clear();
  if (HoldsNul(hostPath)) return Fail(kBadFileName, hostPath), OwnFileRead::Failed;
  if (int err = TakeFault(FileOp::Open, hostPath)) return FailErrno(err), OwnFileRead::Failed;
  const PathAt at = HostPathAt(hostPath);
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the fstat below
  // then turns it away.
  const int fd = ::openat(at.dirFd, at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return OwnFileRead::Missing;
  // O_NOFOLLOW refuses a link with ELOOP.
  if (fd < 0 && errno == ELOOP) return OwnFileRead::NotOurs;
  if (fd < 0) return FailErrno(errno), OwnFileRead::Failed;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // errno is kept before close, which may set it anew.
    const int err = errno;
    ::close(fd);
    return FailErrno(err), OwnFileRead::Failed;
  }
  // A second hard link means the same bytes can be reached under another name, so only a regular
  // file of this user with one link counts as ours.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != OwnUserId()) {
    ::close(fd);
    return OwnFileRead::NotOurs;
  }
  if (int err = TakeFault(FileOp::Read, hostPath)) {
    ::close(fd);
    return FailErrno(err), OwnFileRead::Failed;
  }
  // One byte beyond the length the system tells shows a file that grew.
  bytes.resize(std::min(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), limit) + 1);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return FailErrno(err), OwnFileRead::Failed;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    // The buffer doubles while it fills, up to limit + 1. With a told size of 0 and a limit of 100
    // it grows 1, 2, 4 and so on to 64, then 101. A result longer than limit therefore tells the
    // caller that the file is too long.
    if (done == bytes.size() && done <= limit) bytes.resize(std::min(bytes.size() * 2, limit + 1));
  }
  ::close(fd);
  bytes.resize(done);
  return OwnFileRead::Read;
}

// Unlike RenameHostFile, this replaces a file that already has the name. The File's fields change
// only after the rename succeeded, so after a failure it is still under its working name.
bool ReplaceUnderName(File& file, const std::string& hostPath) {
  if (!file.isOpen()) return FailErrno(EBADF);
  if (!file.underWorkingName) return true;
  if (int err = TakeFault(FileOp::Rename, hostPath)) return FailErrno(err);
  const PathAt from = HostPathAt(file.workingPath);
  const PathAt to = HostPathAt(hostPath);
  if (::renameat(from.dirFd, from.name, to.dirFd, to.name) != 0) return FailErrno(errno);
  NoteNameRemoved(file.workingPath);
  NoteNameAdded(hostPath);
  file.underWorkingName = false;
  file.workingPath.clear();
  file.hostPath = hostPath;
  return true;
}

bool RenameHostFile(const std::string& fromHostPath, const std::string& toHostPath) {
  if (int err = TakeFault(FileOp::Rename, toHostPath)) return FailErrno(err);
  const PathAt from = HostPathAt(fromHostPath);
  const PathAt to = HostPathAt(toHostPath);
  // RENAME_NOREPLACE makes the system itself refuse a taken name with EEXIST, leaving no gap
  // between a check and the rename.
  if (::renameat2(from.dirFd, from.name, to.dirFd, to.name, RENAME_NOREPLACE) != 0) return FailErrno(errno);
  NoteNameRenamed(fromHostPath, toHostPath);
  return true;
}

bool FlushFileSystemOf(const std::string& hostPath) {
  const std::string dir = HostDirectoryOf(hostPath);
  if (int err = TakeFault(FileOp::Flush, dir)) return FailErrno(err);
  // A held descriptor belongs to its holder, so only one opened here is closed below.
  const int held = HeldDirectoryDescriptor(hostPath);
  const int fd = held >= 0 ? held : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno);
  const bool synced = ::syncfs(fd) == 0;
  const int err = errno;
  if (held < 0) ::close(fd);
  return synced ? true : FailErrno(err);
}

// Closes the descriptor directly and forgets the working name, so the file stays on disk under it.
void KeepUnderWorkingName(File& file) {
  file.underWorkingName = false;
  file.workingPath.clear();
  if (file.isOpen()) ::close(file.fd);
  file.fd = -1;
}

std::optional<FileIdentity> IdentityOfName(const std::string& hostPath) {
  if (TakeFault(FileOp::Attributes, hostPath) != 0) return std::nullopt;
  const PathAt at = HostPathAt(hostPath);
  struct stat info {};
  if (::fstatat(at.dirFd, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOf(info);
}

// Walks relativePath one directory at a time, with O_NOFOLLOW at each step, so no link below
// hostDir is followed. For "a/b.txt" it opens a, then looks at b.txt there.
std::optional<FileIdentity> IdentityBelow(const std::string& hostDir, std::string_view relativePath) {
  if (TakeFault(FileOp::Attributes, hostDir) != 0) return std::nullopt;
  int dirFd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::optional<FileIdentity> found;
  while (dirFd >= 0) {
    const std::size_t slash = relativePath.find('/');
    const std::string name(relativePath.substr(0, slash));
    // An empty part comes from a leading, doubled or trailing slash; it ends the walk with nothing
    // found, as ".." does.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) break;
    if (slash == std::string_view::npos) {
      struct stat info {};
      if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        found = IdentityOf(info);
      }
      break;
    }
    const int next = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dirFd);
    // A failed openat leaves -1 here, which ends the loop and skips the close after it.
    dirFd = next;
    relativePath.remove_prefix(slash + 1);
  }
  if (dirFd >= 0) ::close(dirFd);
  return found;
}

}  // namespace platform
