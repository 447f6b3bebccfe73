#include "platform/files/mailer_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/directories/dos_path.h"
#include "platform/files/file_failure.h"
#include "platform/directories/held_directories.h"
#include "platform/fault_seam.h"
#include "platform/directories/path_query.h"

namespace platform {

bool OpenHostFileForAppend(File& file, const std::string& hostPath) {
  if (file.isOpen()) Close(file);
  if (int err = TakeFault(FileOp::Open, hostPath)) return FailErrno(err, hostPath);
  const int fd = OpenAt(hostPath, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    const int err = errno;
    struct stat info {};
    if (LstatAt(hostPath, info) == 0 && S_ISLNK(info.st_mode)) return Refuse("a symbolic link", err, hostPath);
    return FailErrno(err, hostPath);
  }
  // Another name for the file (a hard link planted beside the mailer's)
  // would have the lines written into whatever it names.
  struct stat info {};
  const char* refusal = nullptr;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    refusal = "not a regular file";
  } else if (info.st_nlink != 1) {
    refusal = "a file with more than one link";
  }
  if (refusal != nullptr) {
    ::close(fd);
    return Refuse(refusal, EISDIR, hostPath);
  }
  NoteNameAdded(hostPath);
  Adopt(file, fd, hostPath, nullptr);
  return true;
}

std::optional<PeekedFile> PeekHostFile(const std::string& hostPath, std::size_t limit) {
  if (TakeFault(FileOp::Read, hostPath) != 0) return std::nullopt;
  // A look leaves no trace, not even the access time, where the file is ours.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = OpenAt(hostPath, kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = OpenAt(hostPath, kFlags);
  if (fd < 0) return std::nullopt;
  PeekedFile peeked;
  struct stat info {};
  ssize_t n = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // No more room than the file holds: a flow file's limit costs a small file nothing.
    peeked.bytes.assign(std::min(limit, static_cast<std::size_t>(info.st_size)), '\0');
    n = ::read(fd, peeked.bytes.data(), peeked.bytes.size());
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  peeked.bytes.resize(static_cast<std::size_t>(n));
  peeked.identity = IdentityOf(info);
  return peeked;
}

bool DeletePeekedFile(const std::string& hostPath, const FileIdentity& peeked) {
  if (int err = TakeFault(FileOp::Delete, hostPath)) return FailErrno(err, hostPath);
  // Asked last before the removal, so that the window for another program
  // is the one between two system calls.
  struct stat info {};
  if (LstatAt(hostPath, info) != 0 || info.st_dev != peeked.device || info.st_ino != peeked.inode) return false;
  if (UnlinkAt(hostPath) != 0) return errno == ENOENT ? false : FailErrno(errno, hostPath);
  NoteNameRemoved(hostPath);
  return true;
}

bool HoldMailerDirectory(const std::string& hostPath) {
  if (int err = TakeFault(FileOp::Create, hostPath)) return FailErrno(err, hostPath);
  const bool made = ::mkdir(hostPath.c_str(), kNewDirectoryMode) == 0;
  if (!made && errno != EEXIST) return FailErrno(errno, hostPath);
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat info {};
    const bool link = ::lstat(hostPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (link) return Refuse("a symbolic link", ELOOP, hostPath);
    if (err == ENOTDIR) return Refuse("not a directory", EISDIR, hostPath);
    return FailErrno(err, hostPath);
  }
  if (made) NoteNameAdded(hostPath);
  // Held under its name already (the log's directory): the same directory,
  // or the name was put elsewhere since.
  if (!HoldOpenedDirectory(hostPath, fd)) return Refuse("another directory than the run holds", EISDIR, hostPath);
  return true;
}

std::optional<std::vector<std::string>> ListRegularFiles(const std::string& hostDir) {
  if (int err = TakeFault(FileOp::List, hostDir)) return FailErrno(err, hostDir), std::nullopt;
  // What the run writes into is what is listed, wherever its path leads now.
  DIR* listing = OpenListing(HeldDirectoryDescriptor(hostDir + "/"), hostDir);
  if (listing == nullptr) return FailErrno(errno, hostDir), std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info {};
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<FileIdentity> HeldFileIdentity(const std::string& hostPath) {
  const PathAt at = HostPathAt(hostPath);
  struct stat info {};
  if (::fstatat(at.dirFd, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOf(info);
}

bool LeadsTo(const std::string& absolutePath, const FileIdentity& file) {
  struct stat info {};
  return ::lstat(absolutePath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == file.device &&
         info.st_ino == file.inode;
}

std::optional<std::string> AbsoluteHostDirectory(const std::string& hostDir) {
  const std::string inDir = hostDir + "/";  // a file in it, for the report's "path not found"
  std::optional<std::string> resolved = RealPath(hostDir);
  if (!resolved) FailErrno(errno, inDir);
  return resolved;
}

}  // namespace platform
