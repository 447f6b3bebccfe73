#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "platform/dos_path.h"
#include "platform/failure_report.h"
#include "platform/fault_seam.h"

namespace platform {

namespace {

constexpr off_t kWholeFileLockLength = 0xFFFFFFFFLL;

bool Fail(ErrorCode code) {
  ReportFailure(code);
  return false;
}

int lastFailureErrno = 0;

// A setting or subject holding a NUL names no file: the system would take
// the path cut at the NUL, another file than the one named.
bool HoldsNul(const std::string& hostPath) { return hostPath.find('\0') != std::string::npos; }

bool FailErrno(int err, const std::string& hostPath = {}) {
  lastFailureErrno = err;
  const bool dirMissing = err == ENOENT && !hostPath.empty() && ParentDirectoryMissing(hostPath);
  return Fail(ErrorCodeForErrno(err, dirMissing));
}

FileIdentity IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size), info.st_mtim};
}

void Adopt(File& file, int fd, std::string hostPath) {
  struct stat info {};
  file.opened = ::fstat(fd, &info) == 0 ? IdentityOf(info) : FileIdentity{};
  file.fd = fd;
  file.lockedByOther = false;
  file.underWorkingName = false;
  file.hostPath = std::move(hostPath);
  file.workingPath.clear();
}

// A file that never got its name is dropped with its working name.
void DropWorkingName(File& file) {
  if (file.underWorkingName && !file.workingPath.empty() && ::unlink(file.workingPath.c_str()) == 0) {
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

// Writes all size bytes at offset, or at the current position for -1; a
// short write is a full disk (61).
bool WriteFrom(File& file, const void* data, std::size_t size, off_t offset) {
  if (int err = TakeFault(FileOp::Write, file.hostPath)) return FailErrno(err);
  if (!file.isOpen()) return Fail(kFileNotOpen);
  if (file.lockedByOther) return Fail(kPermissionDenied);
  std::size_t done = 0;
  const auto* bytes = static_cast<const char*>(data);
  while (done < size) {
    const ssize_t n = offset < 0 ? ::write(file.fd, bytes + done, size - done)
                                 : ::pwrite(file.fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) return Fail(ErrorCodeForErrno(ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

File::File(File&& other) noexcept
    : fd(other.fd),
      opened(other.opened),
      lockedByOther(other.lockedByOther),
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
    lockedByOther = other.lockedByOther;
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

int LastFailureErrno() { return lastFailureErrno; }

bool Open(File& file, std::string_view dosPath, OpenMode mode) {
  if (file.isOpen()) Close(file);
  std::string host = HostPath(dosPath);
  if (HoldsNul(host)) return Fail(kBadFileName);
  const bool creates = mode == OpenMode::Append || mode == OpenMode::Truncate;
  const FileOp op = mode == OpenMode::Truncate ? FileOp::Create : FileOp::Open;
  if (int err = TakeFault(op, host)) return FailErrno(err, host);
  // A FIFO or device is never waited on, and then refused with a directory:
  // the configuration, the log and every mail file are regular files.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case OpenMode::ReadOnly: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case OpenMode::Truncate: flags |= O_WRONLY | O_TRUNC | O_CREAT; break;
  }
  const int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) return FailErrno(errno, host);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
    ::close(fd);
    return FailErrno(EISDIR);
  }
  // O_NONBLOCK stays: on a regular file reads and writes never wait anyway.
  if (creates) NoteNameAdded(host);
  Adopt(file, fd, std::move(host));
  return true;
}

bool OpenStoredFile(File& file, std::string_view dosPath, OpenMode mode) {
  return OpenStoredHostFile(file, HostPath(dosPath), mode);
}

bool OpenStoredHostFile(File& file, std::string host, OpenMode mode) {
  if (file.isOpen()) Close(file);
  if (HoldsNul(host)) return Fail(kBadFileName);
  if (int err = TakeFault(FileOp::Open, host)) return FailErrno(err, host);
  const int access = mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY;
  const int fd = ::open(host.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno, host);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    return Fail(ErrorCodeForErrno(ELOOP));
  }
  // Reads of a regular file never wait; later steps need no O_NONBLOCK.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Adopt(file, fd, std::move(host));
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
  const FileIdentity now = IdentityOf(info);
  return now.size == file.opened.size && now.modified.tv_sec == file.opened.modified.tv_sec &&
         now.modified.tv_nsec == file.opened.modified.tv_nsec;
}

bool NameLeadsTo(const std::string& hostPath, const FileIdentity& opened) {
  struct stat info {};
  return ::lstat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == opened.device &&
         info.st_ino == opened.inode;
}

bool NameFree(const std::string& hostPath) {
  struct stat info {};
  return ::lstat(hostPath.c_str(), &info) != 0 && errno == ENOENT;
}

void AcceptOwnWrites(File& file) {
  struct stat info {};
  if (file.isOpen() && ::fstat(file.fd, &info) == 0) file.opened = IdentityOf(info);
}

bool TruncateOpened(File& file) {
  if (int err = TakeFault(FileOp::Create, file.hostPath)) return FailErrno(err);
  if (!file.isOpen()) return Fail(kFileNotOpen);
  if (::ftruncate(file.fd, 0) != 0) return FailErrno(errno);
  return true;
}

// Working files that a killed run left behind in dir: ours by their name,
// and their process is gone. Looked for once per directory and run.
void RemoveStaleWorkingFiles(const std::string& dir) {
  static std::set<std::string> swept;
  if (!swept.insert(dir).second) return;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  constexpr std::string_view kPrefix = ".netship-";
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kPrefix.size()) != kPrefix || name.size() < 4 || name.substr(name.size() - 4) != ".tmp") {
      continue;
    }
    const long pid = std::strtol(std::string(name.substr(kPrefix.size())).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

CreateResult CreateUnderWorkingName(File& file, std::string_view dosPath) {
  if (file.isOpen()) Close(file);
  std::string host = HostPathForNewFile(dosPath);
  if (HoldsNul(host)) {
    Fail(kBadFileName);
    return CreateResult::Failed;
  }
  if (int err = TakeFault(FileOp::Create, host)) {
    FailErrno(err, host);
    return CreateResult::Failed;
  }
  // A dot name of our own in the same directory: listings of messages and
  // packets pass over it, and the rename to the real name stays in one
  // file system.
  RemoveStaleWorkingFiles(HostDirectoryOf(host));
  static unsigned long workingFiles = 0;
  // Our own names are taken only by a run of the same pid long gone; a name
  // that stays taken try after try is no such leftover.
  constexpr int kWorkingNameTries = 100;
  for (int tries = 1;; ++tries) {
    std::string working = HostDirectoryOf(host) + "/.netship-" + std::to_string(::getpid()) + "-" +
                          std::to_string(++workingFiles) + ".tmp";
    const int fd = ::open(working.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST && tries < kWorkingNameTries) continue;
    if (fd < 0) {
      FailErrno(errno, host);
      return CreateResult::Failed;
    }
    // Noted, or the next lookup in the directory would list it anew.
    NoteNameAdded(working);
    Adopt(file, fd, std::move(host));
    file.underWorkingName = true;
    file.workingPath = std::move(working);
    return CreateResult::Created;
  }
}

CreateResult GiveFinalName(File& file, std::string_view dosPath) {
  if (!file.isOpen()) {
    Fail(kFileNotOpen);
    return CreateResult::Failed;
  }
  if (!file.underWorkingName) return CreateResult::Created;
  std::string host = HostPathForNewFile(dosPath);
  if (HoldsNul(host)) {
    Fail(kBadFileName);
    return CreateResult::Failed;
  }
  if (int err = TakeFault(FileOp::Rename, host)) {
    FailErrno(err, host);
    return CreateResult::Failed;
  }
  // Never over a name that is taken: the rename refuses it, and so does the
  // link where the file system knows no such rename.
  int renamed = ::renameat2(AT_FDCWD, file.workingPath.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    renamed = ::link(file.workingPath.c_str(), host.c_str());
    if (renamed == 0) ::unlink(file.workingPath.c_str());
  }
  if (renamed != 0) {
    if (errno == EEXIST) return CreateResult::NameTaken;
    FailErrno(errno, host);
    return CreateResult::Failed;
  }
  NoteNameRemoved(file.workingPath);
  NoteNameAdded(host);
  file.underWorkingName = false;
  file.workingPath.clear();
  file.hostPath = std::move(host);
  return CreateResult::Created;
}

std::optional<std::int64_t> Length(File& file) {
  if (int err = TakeFault(FileOp::Length, file.hostPath)) return FailErrno(err), std::nullopt;
  if (!file.isOpen()) return Fail(kFileNotOpen), std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return FailErrno(errno), std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

bool LockWhole(File& file) {
  if (int err = TakeFault(FileOp::Lock, file.hostPath)) {
    file.lockedByOther = err == EAGAIN || err == EACCES;
    return FailErrno(err);
  }
  if (!file.isOpen()) return Fail(kFileNotOpen);
  if (LockRegion(file, F_WRLCK)) return true;
  const int err = errno;
  file.lockedByOther = err == EAGAIN || err == EACCES;
  return FailErrno(err);
}

bool UnlockWhole(File& file) {
  if (int err = TakeFault(FileOp::Unlock, file.hostPath)) return FailErrno(err);
  if (!file.isOpen()) return Fail(kFileNotOpen);
  // Our lock was refused, so there is nothing of ours to release.
  if (file.lockedByOther) return true;
  if (LockRegion(file, F_UNLCK)) return true;
  return FailErrno(errno);
}

namespace {

// Read past the fault seam, which the caller has passed already.
std::optional<std::size_t> ReadPastSeam(File& file, void* buffer, std::size_t size) {
  if (!file.isOpen()) return Fail(kFileNotOpen), std::nullopt;
  if (file.lockedByOther) return Fail(kPermissionDenied), std::nullopt;
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < size) {
    const ssize_t n = ::read(file.fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An open file that refuses reading was opened for writing or appending.
      if (errno == EBADF) return Fail(kInputPastEnd), std::nullopt;
      return FailErrno(errno), std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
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
  if (int err = TakeFault(FileOp::Read, file.hostPath)) return FailErrno(err), std::nullopt;
  return ReadPastSeam(file, buffer, size);
}

std::optional<std::size_t> CopyChunk(File& source, File& target, char* buffer, std::size_t size,
                                     bool& systemCopies) {
  if (int err = TakeFault(FileOp::Read, source.hostPath)) return FailErrno(err), std::nullopt;
  if (!source.isOpen()) return Fail(kFileNotOpen), std::nullopt;
  if (source.lockedByOther) return Fail(70), std::nullopt;
  // A target we could not lock is left to the Write step, which refuses it.
  std::size_t inSystem = 0;
  if (systemCopies && target.isOpen() && !target.lockedByOther) {
    const ssize_t n = CopyInSystem(source, target, size);
    if (n < 0 && !RefusedBySystem(errno)) return FailErrno(errno), std::nullopt;
    if (n < 0) systemCopies = false;
    if (n > 0) inSystem = static_cast<std::size_t>(n);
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

bool Write(File& file, const void* data, std::size_t size) { return WriteFrom(file, data, size, -1); }

bool Write(File& file, std::string_view bytes) { return Write(file, bytes.data(), bytes.size()); }

bool WriteAt(File& file, std::int64_t offset, std::string_view bytes) {
  return WriteFrom(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
}

bool Flush(File& file) {
  if (int err = TakeFault(FileOp::Flush, file.hostPath)) return FailErrno(err);
  if (!file.isOpen()) return Fail(kFileNotOpen);
  if (::fsync(file.fd) != 0) return FailErrno(errno);
  return true;
}

bool FlushDirectoryOf(const std::string& hostPath) {
  if (int err = TakeFault(FileOp::Flush, HostDirectoryOf(hostPath))) return FailErrno(err);
  const int fd = ::open(HostDirectoryOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno);
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  return synced ? true : FailErrno(err);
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
    return FailErrno(err);
  }
  if (CloseDescriptor(fd) != 0) return FailErrno(errno);
  return true;
}

bool Delete(std::string_view dosPath) { return DeleteHostFile(HostPath(dosPath)); }

bool DeleteHostFile(const std::string& hostPath) {
  if (HoldsNul(hostPath)) return Fail(kBadFileName);
  if (int err = TakeFault(FileOp::Delete, hostPath)) return FailErrno(err, hostPath);
  if (::unlink(hostPath.c_str()) != 0) return FailErrno(errno, hostPath);
  NoteNameRemoved(hostPath);
  return true;
}

std::optional<timespec> LastWriteTime(File& file) {
  if (int err = TakeFault(FileOp::GetDate, file.hostPath)) return FailErrno(err), std::nullopt;
  if (!file.isOpen()) return Fail(kFileNotOpen), std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return FailErrno(errno), std::nullopt;
  return info.st_mtim;
}

bool SetLastWriteTime(File& file, const timespec& when) {
  if (int err = TakeFault(FileOp::SetDate, file.hostPath)) return FailErrno(err);
  if (!file.isOpen()) return Fail(kFileNotOpen);
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  if (::futimens(file.fd, times) != 0) return FailErrno(errno);
  return true;
}

int QueryAttributes(std::string_view dosPath) {
  const std::string host = HostPath(dosPath);
  if (HoldsNul(host)) return kQueryPathNotFound;  // and every use of the name fails with 64
  if (int err = TakeFault(FileOp::Attributes, host)) return err == ENOENT ? kQueryFileNotFound : kQueryPathNotFound;
  struct stat info {};
  if (::lstat(host.c_str(), &info) == 0) return 0;
  return ParentDirectoryMissing(host) ? kQueryPathNotFound : kQueryFileNotFound;
}

}  // namespace platform
