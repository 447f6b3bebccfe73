/*
 * Opens files by host path, checks each on its open descriptor and reads it under a size limit;
 * the remaining functions rename, flush and identify. ReadOwnFile and OpenLeftWorkingFile share
 * OpenOwnFile and ReadUpTo, but the first closes the descriptor while the second keeps it in a
 * File marked as under a working name. Such a File goes on to ReplaceUnderName, which gives it its
 * name, or to KeepUnderWorkingName, which closes it and leaves the file in place. A rename is
 * noted only after the system call succeeded.
 */
#include "platform/files/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>

#include "platform/directories/dos_path.h"
#include "platform/files/file_failure.h"
#include "platform/directories/held_directories.h"
#include "platform/process/own_process.h"
#include "platform/directories/path_query.h"
#include "platform/fault_seam.h"

namespace platform {

std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& hostDir) {
  // The directory the run holds, as the system knows it, not a second
  // lookup of its path.
  if (const int held = HeldDirectoryDescriptor(hostDir + "/"); held >= 0) {
    struct stat info {};
    // The link in /proc gives the path the held directory has now, even if it was renamed since it
    // was opened. If this or the fstat fails, the lookup by path below answers instead.
    const std::optional<std::string> real = RealPath("/proc/self/fd/" + std::to_string(held));
    if (::fstat(held, &info) == 0 && real) return DirectoryIdentity{info.st_dev, info.st_ino, *real};
  }
  const std::optional<std::string> resolved = RealPath(hostDir);
  if (!resolved) return FailErrno(errno), std::nullopt;
  struct stat info {};
  // Asked of the resolved path, not of hostDir, so that a link changed between the two calls
  // cannot pair one directory's inode with another's path.
  if (::stat(resolved->c_str(), &info) != 0) return FailErrno(errno), std::nullopt;
  if (!S_ISDIR(info.st_mode)) return FailErrno(ENOTDIR), std::nullopt;
  return DirectoryIdentity{info.st_dev, info.st_ino, *resolved};
}

namespace {

// Opens a file of the run's own as ReadOwnFile takes it: fd open and info
// its fstat on Read.
OwnFileRead OpenOwnFile(const std::string& hostPath, int& fd, struct stat& info) {
  // The system call would end the name at the NUL and open another file.
  if (HoldsNul(hostPath)) return Fail(kBadFileName, hostPath), OwnFileRead::Failed;
  if (int err = TakeFault(FileOp::Open, hostPath)) return FailErrno(err), OwnFileRead::Failed;
  const PathAt at = HostPathAt(hostPath);
  // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can turn it
  // away.
  fd = ::openat(at.dirFd, at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return OwnFileRead::Missing;
  // O_NOFOLLOW refuses a link with ELOOP.
  if (fd < 0 && errno == ELOOP) return OwnFileRead::NotOurs;
  if (fd < 0) return FailErrno(errno), OwnFileRead::Failed;
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return FailErrno(err), OwnFileRead::Failed;
  }
  // Checked on the descriptor, so a name put elsewhere after the open changes nothing. A file
  // deleted since then has a link count of 0 and is NotOurs too.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != OwnUserId()) {
    ::close(fd);
    return OwnFileRead::NotOurs;
  }
  return OwnFileRead::Read;
}

// Up to limit + 1 bytes from the start, room taken for the file's real
// length, never for limit alone.
bool ReadUpTo(int fd, const std::string& hostPath, const struct stat& info, std::size_t limit, std::string& bytes) {
  if (int err = TakeFault(FileOp::Read, hostPath)) return FailErrno(err);
  // One byte beyond the length the system tells shows a file that grew.
  bytes.resize(std::min(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), limit) + 1);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pread leaves the descriptor's own offset at the start, for the File that OpenLeftWorkingFile
    // keeps open.
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    // A full buffer means the file grew. With limit 100 and a length of 10, room goes 11, 22, 44,
    // 88, 101; at 101 bytes done exceeds limit and the loop ends.
    if (done == bytes.size() && done <= limit) bytes.resize(std::min(bytes.size() * 2, limit + 1));
  }
  bytes.resize(done);
  return true;
}

}  // namespace

OwnFileRead ReadOwnFile(const std::string& hostPath, std::size_t limit, std::string& bytes) {
  bytes.clear();
  int fd = -1;
  struct stat info {};
  const OwnFileRead opened = OpenOwnFile(hostPath, fd, info);
  if (opened != OwnFileRead::Read) return opened;
  const bool read = ReadUpTo(fd, hostPath, info, limit, bytes);
  ::close(fd);
  return read ? OwnFileRead::Read : OwnFileRead::Failed;
}

OwnFileRead OpenLeftWorkingFile(File& file, const std::string& workingHostPath, std::string hostPath,
                                std::size_t limit, std::string& bytes) {
  if (file.isOpen()) Close(file);
  bytes.clear();
  int fd = -1;
  struct stat info {};
  const OwnFileRead opened = OpenOwnFile(workingHostPath, fd, info);
  if (opened != OwnFileRead::Read) return opened;
  // From here file owns fd. It carries the name it is meant to take, while workingPath tells where
  // it stands.
  Adopt(file, fd, std::move(hostPath), &info);
  file.ownMaking = true;
  file.underWorkingName = true;
  file.workingPath = workingHostPath;
  if (!ReadUpTo(fd, workingHostPath, info, limit, bytes)) {
    // Closing it the usual way would remove the file; a failed read must leave it for a later run.
    KeepUnderWorkingName(file);
    return OwnFileRead::Failed;
  }
  return OwnFileRead::Read;
}

bool ReplaceUnderName(File& file, const std::string& hostPath) {
  if (!file.isOpen()) return FailErrno(EBADF);
  // A file that already has its name is left alone, whatever hostPath says.
  if (!file.underWorkingName) return true;
  if (int err = TakeFault(FileOp::Rename, hostPath)) return FailErrno(err);
  const PathAt from = HostPathAt(file.workingPath);
  const PathAt to = HostPathAt(hostPath);
  if (::renameat(from.dirFd, from.name, to.dirFd, to.name) != 0) return FailErrno(errno);
  // Needs workingPath before it is cleared below. A failed rename returns earlier with the File
  // unchanged, so the call can be repeated.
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
  // A taken name fails with EEXIST. Unlike GiveFinalName, there is no fallback to a link where the
  // file system lacks this flag.
  if (::renameat2(from.dirFd, from.name, to.dirFd, to.name, RENAME_NOREPLACE) != 0) return FailErrno(errno);
  NoteNameRenamed(fromHostPath, toHostPath);
  return true;
}

bool FlushFileSystemOf(const std::string& hostPath) {
  const std::string dir = HostDirectoryOf(hostPath);
  if (int err = TakeFault(FileOp::Flush, dir)) return FailErrno(err);
  const int held = HeldDirectoryDescriptor(hostPath);
  const int fd = held >= 0 ? held : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno);
  const bool synced = ::syncfs(fd) == 0;
  // Kept before close can change errno; it counts only when syncfs failed.
  const int err = errno;
  // A held descriptor belongs to the run and stays open.
  if (held < 0) ::close(fd);
  return synced ? true : FailErrno(err);
}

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

std::optional<FileIdentity> IdentityBelow(const std::string& hostDir, std::string_view relativePath) {
  if (TakeFault(FileOp::Attributes, hostDir) != 0) return std::nullopt;
  int dirFd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::optional<FileIdentity> found;
  while (dirFd >= 0) {
    const std::size_t slash = relativePath.find('/');
    const std::string name(relativePath.substr(0, slash));
    // An empty name also comes from a leading, doubled or trailing slash, so "a//b" and "a/" find
    // nothing.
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
    dirFd = next;
    // For "a/b", slash is 1 and "b" remains, to be looked up in the directory just opened. If that
    // open failed, dirFd is -1 and the loop ends.
    relativePath.remove_prefix(slash + 1);
  }
  if (dirFd >= 0) ::close(dirFd);
  return found;
}

}  // namespace platform
