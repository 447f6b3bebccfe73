#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/dos_path.h"
#include "platform/failure_report.h"
#include "platform/fault_seam.h"

namespace platform {

namespace {

constexpr off_t kWholeFileLockLength = 0xFFFFFFFFLL;

// hostPath: the file or directory the step worked on, for the report.
bool Fail(ErrorCode code, const std::string& hostPath = {}) {
  ReportFailure(code, hostPath);
  return false;
}

int lastFailureErrno = 0;
const char* lastRefusal = nullptr;  // what the file was, when that refused it

// A setting or subject holding a NUL names no file: the system would take
// the path cut at the NUL, another file than the one named.
bool HoldsNul(const std::string& hostPath) { return hostPath.find('\0') != std::string::npos; }

bool FailErrno(int err, const std::string& hostPath = {}) {
  lastFailureErrno = err;
  lastRefusal = nullptr;
  const bool dirMissing = err == ENOENT && !hostPath.empty() && ParentDirectoryMissing(hostPath);
  return Fail(ErrorCodeForErrno(err, dirMissing), hostPath);
}

// A file refused for what it is (or its name for what it holds): reported
// with the code of err, said as what.
bool Refuse(const char* what, int err, const std::string& hostPath) {
  lastFailureErrno = err;
  lastRefusal = what;
  return Fail(ErrorCodeForErrno(err), hostPath);
}

// A failure of a step that looked no name up: no directory to tell missing.
bool FailErrnoAt(int err, const std::string& hostPath) {
  lastFailureErrno = err;
  lastRefusal = nullptr;
  return Fail(ErrorCodeForErrno(err), hostPath);
}

bool FailErrnoOn(int err, const File& file) { return FailErrnoAt(err, file.hostPath); }

FileIdentity IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size), info.st_mtim, info.st_ctim};
}

bool SameContent(const FileIdentity& a, const struct stat& now) {
  return a.size == static_cast<std::int64_t>(now.st_size) && a.modified.tv_sec == now.st_mtim.tv_sec &&
         a.modified.tv_nsec == now.st_mtim.tv_nsec;
}

// info: the one fstat of the open, or nullptr for a file just created,
// whose length and date are asked of the system when wanted.
void Adopt(File& file, int fd, std::string hostPath, const struct stat* info) {
  file.opened = info != nullptr ? IdentityOf(*info) : FileIdentity{};
  file.openedCurrent = info != nullptr;
  file.ownMaking = false;
  file.fd = fd;
  file.lockedByOther = false;
  file.readOnly = false;
  file.underWorkingName = false;
  file.hostPath = std::move(hostPath);
  file.workingPath.clear();
}

// The process id, asked once: it names our working files.
pid_t RunProcessId() {
  static const pid_t pid = ::getpid();
  return pid;
}

int OpenAt(const std::string& hostPath, int flags, mode_t mode = 0) {
  const PathAt at = HostPathAt(hostPath);
  return ::openat(at.dirFd, at.name, flags, mode);
}

int UnlinkAt(const std::string& hostPath) {
  const PathAt at = HostPathAt(hostPath);
  return ::unlinkat(at.dirFd, at.name, 0);
}

int LstatAt(const std::string& hostPath, struct stat& info) {
  const PathAt at = HostPathAt(hostPath);
  return ::fstatat(at.dirFd, at.name, &info, AT_SYMLINK_NOFOLLOW);
}

// What a name that could not be opened stands for, when that is why (a
// link not followed, a FIFO without a reader, a directory), or nullptr.
const char* WhatRefusedOpen(const std::string& hostPath, bool followsLinks) {
  const PathAt at = HostPathAt(hostPath);
  struct stat info {};
  if (::fstatat(at.dirFd, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (S_ISLNK(info.st_mode)) {
    if (!followsLinks) return "a symbolic link";
    if (::fstatat(at.dirFd, at.name, &info, 0) != 0) return nullptr;
  }
  return S_ISREG(info.st_mode) ? nullptr : "not a regular file";
}

// A file that never got its name is dropped with its working name.
void DropWorkingName(File& file) {
  if (file.underWorkingName && !file.workingPath.empty() && UnlinkAt(file.workingPath) == 0) {
    NoteNameRemoved(file.workingPath);
  }
  file.underWorkingName = false;
  file.workingPath.clear();
}

int CloseDescriptor(int fd) { return ::close(fd); }

bool LockRegion(File& file, short type) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = kWholeFileLockLength;
  return ::fcntl(file.fd, F_SETLK, &region) == 0;
}

// Writes all size bytes at offset, or at the current position for -1,
// once the step has passed the seam and the checks; a short write is a
// full disk (61).
bool WriteAll(File& file, const void* data, std::size_t size, off_t offset) {
  file.openedCurrent = false;
  std::size_t done = 0;
  const auto* bytes = static_cast<const char*>(data);
  while (done < size) {
    const ssize_t n = offset < 0 ? ::write(file.fd, bytes + done, size - done)
                                 : ::pwrite(file.fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrnoOn(errno, file);
    }
    if (n == 0) return Fail(ErrorCodeForErrno(ENOSPC), file.hostPath);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFrom(File& file, const void* data, std::size_t size, off_t offset) {
  if (int err = TakeFault(FileOp::Write, file.hostPath)) return FailErrnoOn(err, file);
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath);
  if (file.lockedByOther) return Fail(kPermissionDenied, file.hostPath);
  return WriteAll(file, data, size, offset);
}

// The Read step once it has passed the seam and the checks.
std::optional<std::size_t> ReadAll(File& file, void* buffer, std::size_t size) {
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < size) {
    const ssize_t n = ::read(file.fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An open file that refuses reading was opened for writing or appending.
      if (errno == EBADF) return Fail(kInputPastEnd, file.hostPath), std::nullopt;
      return FailErrnoOn(errno, file), std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<std::size_t> ReadFailed(int err, const File& file) {
  if (err == EBADF) return Fail(kInputPastEnd, file.hostPath), std::nullopt;
  return FailErrnoOn(err, file), std::nullopt;
}

}  // namespace

File::File(File&& other) noexcept
    : fd(other.fd),
      opened(other.opened),
      openedCurrent(other.openedCurrent),
      ownMaking(other.ownMaking),
      lockedByOther(other.lockedByOther),
      readOnly(other.readOnly),
      underWorkingName(other.underWorkingName),
      hostPath(std::move(other.hostPath)),
      workingPath(std::move(other.workingPath)) {
  other.fd = -1;
  other.underWorkingName = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) CloseDescriptor(fd);
    DropWorkingName(*this);
    fd = other.fd;
    opened = other.opened;
    openedCurrent = other.openedCurrent;
    ownMaking = other.ownMaking;
    lockedByOther = other.lockedByOther;
    readOnly = other.readOnly;
    underWorkingName = other.underWorkingName;
    hostPath = std::move(other.hostPath);
    workingPath = std::move(other.workingPath);
    other.fd = -1;
    other.underWorkingName = false;
  }
  return *this;
}

File::~File() {
  if (fd >= 0) CloseDescriptor(fd);
  DropWorkingName(*this);
}

std::string LastFailureText() { return lastRefusal != nullptr ? lastRefusal : std::strerror(lastFailureErrno); }

bool RunsAsRoot() {
  static const bool root = ::geteuid() == 0;
  return root;
}

void HandToDirectoryOwner(int fd, const std::string& hostPath) {
  if (!RunsAsRoot() || fd < 0) return;
  struct stat dir {};
  const int dirFd = HeldDirectoryDescriptor(hostPath);
  const int known = dirFd >= 0 ? ::fstat(dirFd, &dir) : ::stat(HostDirectoryOf(hostPath).c_str(), &dir);
  if (known != 0 || (dir.st_uid == 0 && dir.st_gid == 0)) return;
  // Where the file system refuses root (squashed), the file stays as made.
  [[maybe_unused]] const int handed = ::fchown(fd, dir.st_uid, dir.st_gid);
}

bool Open(File& file, std::string_view dosPath, OpenMode mode) {
  if (file.isOpen()) Close(file);
  std::string host = HostPath(dosPath);
  if (HoldsNul(host)) return Refuse("a name holding NUL", EINVAL, host);
  const bool creates = mode == OpenMode::Append || mode == OpenMode::Truncate;
  const FileOp op = mode == OpenMode::Truncate ? FileOp::Create : FileOp::Open;
  if (int err = TakeFault(op, host)) return FailErrno(err, host);
  // A FIFO or device is never waited on, and then refused: the
  // configuration, the log and every mail file are regular files.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case OpenMode::ReadOnly: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Append: flags |= O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW; break;
    case OpenMode::Truncate: flags |= O_WRONLY | O_TRUNC | O_CREAT; break;
  }
  // As root, a new file is told from an existing one, which keeps its owner.
  int fd = -1;
  if (creates && RunsAsRoot()) {
    fd = OpenAt(host, flags | O_EXCL, kNewFileMode);
    if (fd >= 0) HandToDirectoryOwner(fd, host);
    if (fd < 0 && errno == EEXIST) fd = OpenAt(host, flags & ~O_CREAT);
  } else {
    fd = OpenAt(host, flags, kNewFileMode);
  }
  if (fd < 0) {
    const int err = errno;
    if (const char* what = WhatRefusedOpen(host, (flags & O_NOFOLLOW) == 0)) return Refuse(what, err, host);
    return FailErrno(err, host);
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  const char* refusal = nullptr;
  if (known && !S_ISREG(info.st_mode)) refusal = "not a regular file";
  // Appended to as our own: another name for it would be written too.
  if (known && mode == OpenMode::Append && S_ISREG(info.st_mode) && info.st_nlink != 1) {
    refusal = "a file with more than one link";
  }
  if (refusal != nullptr) {
    ::close(fd);
    return Refuse(refusal, EISDIR, host);
  }
  // O_NONBLOCK stays: on a regular file reads and writes never wait anyway.
  if (creates) NoteNameAdded(host);
  Adopt(file, fd, std::move(host), known ? &info : nullptr);
  return true;
}

bool OpenStoredFile(File& file, std::string_view dosPath, OpenMode mode) {
  return OpenStoredHostFile(file, HostPath(dosPath), mode);
}

bool OpenStoredHostFile(File& file, std::string host, OpenMode mode) {
  if (file.isOpen()) Close(file);
  if (HoldsNul(host)) return Fail(kBadFileName, host);
  if (int err = TakeFault(FileOp::Open, host)) return FailErrno(err, host);
  const int access = mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY;
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = OpenAt(host, flags | (mode == OpenMode::ReadOnly ? O_NOATIME : 0));
  // Only the owner of a file may read it without its access time.
  if (fd < 0 && errno == EPERM && mode == OpenMode::ReadOnly) fd = OpenAt(host, flags);
  if (fd < 0) return FailErrno(errno, host);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    return Fail(ErrorCodeForErrno(ELOOP), host);
  }
  // O_NONBLOCK stays: it has no effect on a regular file, whose reads and
  // writes never wait on another program.
  Adopt(file, fd, std::move(host), &info);
  file.readOnly = mode == OpenMode::ReadOnly;
  return true;
}

std::optional<std::string> OpenedHostPath(const File& file) {
  if (!file.isOpen()) return std::nullopt;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(file.fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

bool UnchangedSinceOpen(const File& file) {
  struct stat info {};
  if (!file.isOpen() || ::fstat(file.fd, &info) != 0) return false;
  return SameContent(file.opened, info);
}

bool StillAsOpened(const std::string& hostPath, const File& file) {
  if (!file.isOpen()) return false;
  struct stat info {};
  if (LstatAt(hostPath, info) == 0) {
    // The name's inode is the open file's: its size and time are the file's.
    return S_ISREG(info.st_mode) && info.st_dev == file.opened.device && info.st_ino == file.opened.inode &&
           SameContent(file.opened, info);
  }
  return errno == ENOENT && UnchangedSinceOpen(file);
}

void AcceptOwnWrites(File& file) {
  struct stat info {};
  if (file.isOpen() && ::fstat(file.fd, &info) == 0) {
    file.opened = IdentityOf(info);
    file.openedCurrent = true;
  }
}

bool TruncateOpened(File& file) {
  if (int err = TakeFault(FileOp::Create, file.hostPath)) return FailErrnoOn(err, file);
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath);
  file.openedCurrent = false;
  if (::ftruncate(file.fd, 0) != 0) return FailErrnoOn(errno, file);
  return true;
}

// Working files that a killed run left behind in dir: ours by their name,
// and their process is gone. Looked for once per directory and run.
void RemoveStaleWorkingFiles(const std::string& dir, int dirFd) {
  static std::set<std::string> swept;
  if (!swept.insert(dir).second) return;
  const int listFd = dirFd >= 0 ? ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return;
  }
  constexpr std::string_view kPrefix = ".netship-";
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kPrefix.size()) != kPrefix || name.size() < 4 || name.substr(name.size() - 4) != ".tmp") {
      continue;
    }
    const long pid = std::strtol(std::string(name.substr(kPrefix.size())).c_str(), nullptr, 10);
    if (pid <= 0 || pid == RunProcessId() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

CreateResult CreateUnderWorkingName(File& file, std::string_view dosPath) {
  if (file.isOpen()) Close(file);
  // Only its directory is looked up now: the name is found when it is given.
  std::string host = HostPathAsWritten(dosPath);
  if (HoldsNul(host)) {
    Fail(kBadFileName, host);
    return CreateResult::Failed;
  }
  if (int err = TakeFault(FileOp::Create, host)) {
    FailErrno(err, host);
    return CreateResult::Failed;
  }
  // A dot name of our own in the same directory: listings of messages and
  // packets pass over it, and the rename to the real name stays in one
  // file system.
  const std::string dir = HostDirectoryOf(host);
  RemoveStaleWorkingFiles(dir, HeldDirectoryDescriptor(host));
  static unsigned long workingFiles = 0;
  // Our own names are taken only by a run of the same pid long gone; a name
  // that stays taken try after try is no such leftover.
  constexpr int kWorkingNameTries = 100;
  for (int tries = 1;; ++tries) {
    std::string working = dir + "/.netship-" + std::to_string(RunProcessId()) + "-" +
                          std::to_string(++workingFiles) + ".tmp";
    const int fd = OpenAt(working, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0 && errno == EEXIST && tries < kWorkingNameTries) continue;
    if (fd < 0) {
      FailErrno(errno, host);
      return CreateResult::Failed;
    }
    HandToDirectoryOwner(fd, working);
    // Noted, or the next lookup in the directory would list it anew.
    NoteNameAdded(working);
    Adopt(file, fd, std::move(host), nullptr);
    file.ownMaking = true;
    file.underWorkingName = true;
    file.workingPath = std::move(working);
    return CreateResult::Created;
  }
}

CreateResult GiveFinalName(File& file, std::string_view dosPath) {
  if (!file.isOpen()) {
    Fail(kFileNotOpen, file.hostPath);
    return CreateResult::Failed;
  }
  if (!file.underWorkingName) return CreateResult::Created;
  std::string host = HostPathForNewFile(dosPath);
  if (HoldsNul(host)) {
    Fail(kBadFileName, host);
    return CreateResult::Failed;
  }
  if (int err = TakeFault(FileOp::Rename, host)) {
    FailErrno(err, host);
    return CreateResult::Failed;
  }
  // Never over a name that is taken: the rename refuses it, and so does the
  // link where the file system knows no such rename.
  const PathAt from = HostPathAt(file.workingPath);
  const PathAt to = HostPathAt(host);
  int renamed = ::renameat2(from.dirFd, from.name, to.dirFd, to.name, RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    renamed = ::linkat(from.dirFd, from.name, to.dirFd, to.name, 0);
    if (renamed == 0) ::unlinkat(from.dirFd, from.name, 0);
  }
  if (renamed != 0) {
    if (errno == EEXIST) return CreateResult::NameTaken;
    FailErrno(errno, host);
    return CreateResult::Failed;
  }
  NoteNameRenamed(file.workingPath, host);
  file.underWorkingName = false;
  file.workingPath.clear();
  file.hostPath = std::move(host);
  return CreateResult::Created;
}

std::optional<std::int64_t> Length(File& file) {
  if (int err = TakeFault(FileOp::Length, file.hostPath)) return FailErrnoOn(err, file), std::nullopt;
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath), std::nullopt;
  if (file.openedCurrent) return file.opened.size;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return FailErrnoOn(errno, file), std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

bool LockWhole(File& file) {
  if (int err = TakeFault(FileOp::Lock, file.hostPath)) {
    file.lockedByOther = err == EAGAIN || err == EACCES;
    return FailErrnoOn(err, file);
  }
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath);
  if (LockRegion(file, file.readOnly ? F_RDLCK : F_WRLCK)) return true;
  const int err = errno;
  file.lockedByOther = err == EAGAIN || err == EACCES;
  return FailErrnoOn(err, file);
}

bool UnlockWhole(File& file) {
  if (int err = TakeFault(FileOp::Unlock, file.hostPath)) return FailErrnoOn(err, file);
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath);
  // Our lock was refused, so there is nothing of ours to release.
  if (file.lockedByOther) return true;
  // Nobody else waits on a file of our making; its close releases the lock.
  if (file.ownMaking) return true;
  if (LockRegion(file, F_UNLCK)) return true;
  return FailErrnoOn(errno, file);
}

namespace {

// What every read refuses once past the fault seam: a file that is not
// open, and one whose lock another process holds.
bool ReadAllowed(const File& file) {
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath);
  if (file.lockedByOther) return Fail(kPermissionDenied, file.hostPath);
  return true;
}

// Read past the fault seam, which the caller has passed already.
std::optional<std::size_t> ReadPastSeam(File& file, void* buffer, std::size_t size) {
  if (!ReadAllowed(file)) return std::nullopt;
  return ReadAll(file, buffer, size);
}

SystemCopy systemCopy = SystemCopy::AsItComes;

bool RefusedBySystem(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// copy_file_range at both files' positions, which it moves on.
ssize_t CopyInSystem(const File& source, const File& target, std::size_t size) {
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

std::optional<std::size_t> Read(File& file, void* buffer, std::size_t size) {
  if (int err = TakeFault(FileOp::Read, file.hostPath)) return FailErrnoOn(err, file), std::nullopt;
  return ReadPastSeam(file, buffer, size);
}

std::optional<std::size_t> ReadWithAhead(File& file, void* buffer, std::size_t size, void* ahead,
                                         std::size_t aheadSize, ReadAhead& state) {
  state = ReadAhead{static_cast<char*>(ahead), aheadSize};
  if (int err = TakeFault(FileOp::Read, file.hostPath)) return FailErrnoOn(err, file), std::nullopt;
  if (!ReadAllowed(file)) return std::nullopt;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size || state.got < state.size) {
    iovec parts[2] = {{bytes + done, size - done}, {state.buffer + state.got, state.size - state.got}};
    const ssize_t n = done < size ? ::readv(file.fd, parts, 2) : ::readv(file.fd, parts + 1, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done < size) return ReadFailed(errno, file);
      state.err = errno;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    const std::size_t first = std::min(got, size - done);
    done += first;
    state.got += got - first;
  }
  // Read along only when the first part came whole: a part read short
  // ends where the file ends, as the second Read would find it.
  state.taken = done == size;
  return done;
}

std::optional<std::size_t> CopyChunk(File& source, File& target, char* buffer, std::size_t size,
                                     bool& systemCopies) {
  if (int err = TakeFault(FileOp::Read, source.hostPath)) return FailErrnoOn(err, source), std::nullopt;
  if (!ReadAllowed(source)) return std::nullopt;
  // A target we could not lock is left to the Write step, which refuses it.
  std::size_t inSystem = 0;
  if (systemCopies && target.isOpen() && !target.lockedByOther) {
    const ssize_t n = CopyInSystem(source, target, size);
    if (n < 0 && !RefusedBySystem(errno)) return FailErrnoOn(errno, source), std::nullopt;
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

void SetSystemCopy(SystemCopy way) { systemCopy = way; }

std::optional<std::size_t> ReadAheadPart(File& file, ReadAhead& state) {
  if (int err = TakeFault(FileOp::Read, file.hostPath)) return FailErrnoOn(err, file), std::nullopt;
  if (!ReadAllowed(file)) return std::nullopt;
  if (!state.taken) return ReadAll(file, state.buffer, state.size);
  if (state.err != 0) return ReadFailed(state.err, file);
  return state.got;
}

bool WriteFields(File& file, std::span<const std::string_view> fields) {
  bool all = true;
  if (!file.isOpen() || file.lockedByOther) {
    for (const std::string_view field : fields) all &= Write(file, field);
    return all;
  }
  // Every field passes the seam as its own step, up to one armed to fail.
  std::size_t passed = 0;
  int armed = 0;
  while (passed < fields.size() && (armed = TakeFault(FileOp::Write, file.hostPath)) == 0) ++passed;
  file.openedCurrent = false;
  std::size_t field = 0;
  std::size_t written = 0;  // of fields[field]
  int failed = 0;
  if (passed > 0) {
    std::vector<iovec> parts;
    parts.reserve(passed);
    for (std::size_t i = 0; i < passed; ++i) {
      parts.push_back({const_cast<char*>(fields[i].data()), fields[i].size()});
    }
    ssize_t n;
    do {
      n = ::writev(file.fd, parts.data(), static_cast<int>(parts.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) failed = errno;
    auto left = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    while (field < passed && left >= fields[field].size() - written) {
      left -= fields[field].size() - written;
      written = 0;
      ++field;
    }
    written += left;
  }
  // From a short or failed write on, field by field as Write would go on.
  if (field < passed && failed != 0) {
    all &= FailErrnoOn(failed, file);
    ++field;
    written = 0;
  }
  for (; field < passed; ++field, written = 0) {
    all &= WriteAll(file, fields[field].data() + written, fields[field].size() - written, -1);
  }
  if (passed < fields.size()) {
    all &= FailErrnoOn(armed, file);
    for (std::size_t i = passed + 1; i < fields.size(); ++i) all &= Write(file, fields[i]);
  }
  return all;
}

bool Write(File& file, const void* data, std::size_t size) { return WriteFrom(file, data, size, -1); }

bool Write(File& file, std::string_view bytes) { return Write(file, bytes.data(), bytes.size()); }

bool WriteAt(File& file, std::int64_t offset, std::string_view bytes) {
  return WriteFrom(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
}

bool Flush(File& file) {
  if (int err = TakeFault(FileOp::Flush, file.hostPath)) return FailErrnoOn(err, file);
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath);
  if (::fsync(file.fd) != 0) return FailErrnoOn(errno, file);
  return true;
}

bool FlushDirectoryOf(const std::string& hostPath) {
  if (int err = TakeFault(FileOp::Flush, HostDirectoryOf(hostPath))) return FailErrnoAt(err, HostDirectoryOf(hostPath));
  if (const int held = HeldDirectoryDescriptor(hostPath); held >= 0) {
    return ::fsync(held) == 0 ? true : FailErrnoAt(errno, HostDirectoryOf(hostPath));
  }
  const int fd = ::open(HostDirectoryOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrnoAt(errno, HostDirectoryOf(hostPath));
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  return synced ? true : FailErrnoAt(err, HostDirectoryOf(hostPath));
}

void StartWriteOut(File& file) {
  if (file.isOpen()) ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool Close(File& file) {
  if (!file.isOpen()) return true;
  const int fd = file.fd;
  file.fd = -1;
  file.lockedByOther = false;
  DropWorkingName(file);
  if (int err = TakeFault(FileOp::Close, file.hostPath)) {
    CloseDescriptor(fd);
    return FailErrnoOn(err, file);
  }
  if (CloseDescriptor(fd) != 0) return FailErrnoOn(errno, file);
  return true;
}

bool Delete(std::string_view dosPath) { return DeleteHostFile(HostPath(dosPath)); }

bool DeleteHostFile(const std::string& hostPath) {
  if (HoldsNul(hostPath)) return Fail(kBadFileName, hostPath);
  if (int err = TakeFault(FileOp::Delete, hostPath)) return FailErrno(err, hostPath);
  if (UnlinkAt(hostPath) != 0) return FailErrno(errno, hostPath);
  NoteNameRemoved(hostPath);
  return true;
}

std::optional<timespec> LastWriteTime(File& file) {
  if (int err = TakeFault(FileOp::GetDate, file.hostPath)) return FailErrnoOn(err, file), std::nullopt;
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath), std::nullopt;
  if (file.openedCurrent) return file.opened.modified;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return FailErrnoOn(errno, file), std::nullopt;
  return info.st_mtim;
}

bool SetLastWriteTime(File& file, const timespec& when) {
  if (int err = TakeFault(FileOp::SetDate, file.hostPath)) return FailErrnoOn(err, file);
  if (!file.isOpen()) return Fail(kFileNotOpen, file.hostPath);
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  file.openedCurrent = false;
  if (::futimens(file.fd, times) != 0) return FailErrnoOn(errno, file);
  return true;
}

int QueryAttributes(std::string_view dosPath) {
  const std::string host = HostPath(dosPath);
  if (HoldsNul(host)) return kQueryPathNotFound;  // and every use of the name fails with 64
  if (int err = TakeFault(FileOp::Attributes, host)) return err == ENOENT ? kQueryFileNotFound : kQueryPathNotFound;
  struct stat info {};
  if (LstatAt(host, info) == 0) return 0;
  return ParentDirectoryMissing(host) ? kQueryPathNotFound : kQueryFileNotFound;
}

}  // namespace platform
