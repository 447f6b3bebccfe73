/*
 * Turns DOS paths into open host files and answers questions about them, from open to close. An
 * open resolves the path, turns away a name holding NUL, asks the fault seam, opens, checks with
 * fstat what the descriptor really is, and hands it to Adopt, which fills the File. The later
 * steps work on that descriptor and on the identity kept in opened; openedCurrent says whether
 * that identity may still answer for the file. Closes can be made one at a time, or queued with
 * QueueClose, carried out together and then reported through CloseMade.
 */
#include "platform/files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/directories/dos_path.h"
#include "platform/fault_seam.h"
#include "platform/files/file_failure.h"
#include "platform/directories/held_directories.h"

namespace platform {

namespace {

// The status change time is left out, so a chmod or a new link is no change. A 120-byte file
// rewritten with 120 other bytes is told apart by its modification time alone.
bool SameContent(const FileIdentity& a, const struct stat& now) {
  return a.size == static_cast<std::int64_t>(now.st_size) && a.modified.tv_sec == now.st_mtim.tv_sec &&
         a.modified.tv_nsec == now.st_mtim.tv_nsec;
}

// What a name that could not be opened stands for, when that is why (a
// link not followed, a FIFO without a reader, a directory), or nullptr.
const char* WhatRefusedOpen(const std::string& hostPath, bool followsLinks) {
  const PathAt at = HostPathAt(hostPath);
  struct stat info {};
  if (::fstatat(at.dirFd, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (S_ISLNK(info.st_mode)) {
    if (!followsLinks) return "a symbolic link";
    // The second look follows the link: one to a directory gives "not a regular file", while a
    // dangling one gives nullptr and leaves the open's errno to tell the reason.
    if (::fstatat(at.dirFd, at.name, &info, 0) != 0) return nullptr;
  }
  return S_ISREG(info.st_mode) ? nullptr : "not a regular file";
}

// A file that never got its name is dropped with its working name.
void DropWorkingName(File& file) {
  if (file.underWorkingName && !file.workingPath.empty() && UnlinkAt(file.workingPath) == 0) {
    NoteNameRemoved(file.workingPath);
  }
  // Cleared even when the unlink failed, so a later Close or the destructor does not try the name
  // again.
  file.underWorkingName = false;
  file.workingPath.clear();
}

int CloseDescriptor(int fd) { return ::close(fd); }

}  // namespace

// Filled by position, so the order here must follow the members of FileIdentity.
FileIdentity IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size), info.st_mtim, info.st_ctim, info.st_nlink, info.st_uid};
}

// info: the one fstat of the open, or nullptr for a file just created,
// whose length and date are asked of the system when wanted.
void Adopt(File& file, int fd, std::string hostPath, const struct stat* info) {
  // Without info the identity is all zeros, which no comparison may rely on until AcceptOwnWrites
  // has filled it.
  file.opened = info != nullptr ? IdentityOf(*info) : FileIdentity{};
  file.openedCurrent = info != nullptr;
  file.ownMaking = false;
  // A descriptor still held here would be lost, so callers close the File first.
  file.fd = fd;
  file.lockedByOther = false;
  file.readOnly = false;
  file.underWorkingName = false;
  file.hostPath = std::move(hostPath);
  file.workingPath.clear();
}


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
  // The emptied source must neither close the descriptor nor unlink the working name when it is
  // destroyed.
  other.fd = -1;
  other.underWorkingName = false;
}

File& File::operator=(File&& other) noexcept {
  // Moving a File onto itself would otherwise close its own descriptor.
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

bool Open(File& file, std::string_view dosPath, OpenMode mode) {
  if (file.isOpen()) Close(file);
  std::string host = HostPath(dosPath);
  // The system would end the name at the NUL and open a different, shorter one.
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
  const int fd = OpenAt(host, flags, kNewFileMode);
  if (fd < 0) {
    // Saved first, because WhatRefusedOpen makes system calls that overwrite errno.
    const int err = errno;
    if (const char* what = WhatRefusedOpen(host, (flags & O_NOFOLLOW) == 0)) return Refuse(what, err, host);
    return FailErrno(err, host);
  }
  struct stat info {};
  // Taken after O_TRUNC has done its work: a 300-byte file opened with Truncate is recorded with
  // size 0. If fstat fails the file is still adopted, and Length asks the system itself.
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
  // Checked on the descriptor, so the name cannot come to mean another file in between. Unlike in
  // Open, a failed fstat refuses the file.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    // ELOOP is also what O_NOFOLLOW gives for a symbolic link, so all these refusals are reported
    // alike.
    return Fail(ErrorCodeForErrno(ELOOP), host);
  }
  // O_NONBLOCK stays: it has no effect on a regular file, whose reads and
  // writes never wait on another program.
  Adopt(file, fd, std::move(host), &info);
  // Set after Adopt, which clears it.
  file.readOnly = mode == OpenMode::ReadOnly;
  return true;
}

std::optional<std::string> OpenedHostPath(const File& file) {
  if (!file.isOpen()) return std::nullopt;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(file.fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  // readlink cuts a long answer without saying so and adds no NUL; an answer that fills the buffer
  // may be incomplete and is dropped.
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
  // A name now leading to another inode gives false, even with equal size and time.
  if (LstatAt(hostPath, info) == 0) {
    // The name's inode is the open file's: its size and time are the file's.
    return S_ISREG(info.st_mode) && info.st_dev == file.opened.device && info.st_ino == file.opened.inode &&
           SameContent(file.opened, info);
  }
  // Only a missing name counts as leading to nothing; any other lstat error gives false. errno is
  // read before UnchangedSinceOpen can change it.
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
  if (int err = TakeFault(FileOp::Create, file.hostPath)) return FailErrnoAt(err, file.hostPath);
  if (!file.isOpen()) return FailNotOpen(file.hostPath);
  // Cleared before the attempt, so Length asks afresh whatever comes of it.
  file.openedCurrent = false;
  // The file position does not move: after 100 bytes were read, a plain write would start at
  // offset 100 and leave zeros before it.
  if (::ftruncate(file.fd, 0) != 0) return FailErrnoAt(errno, file.hostPath);
  return true;
}

std::optional<std::int64_t> Length(File& file) {
  // The comma reports first and then returns nullopt; returning the report's false would make an
  // optional holding 0.
  if (int err = TakeFault(FileOp::Length, file.hostPath)) return FailErrnoAt(err, file.hostPath), std::nullopt;
  if (!file.isOpen()) return FailNotOpen(file.hostPath), std::nullopt;
  if (file.openedCurrent) return file.opened.size;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return FailErrnoAt(errno, file.hostPath), std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

bool Close(File& file) {
  if (!file.isOpen()) return true;
  const int fd = file.fd;
  // Cleared before anything can fail, so the File counts as closed on every path and no descriptor
  // is closed twice.
  file.fd = -1;
  file.lockedByOther = false;
  DropWorkingName(file);
  if (int err = TakeFault(FileOp::Close, file.hostPath)) {
    // An armed fault still releases the real descriptor.
    CloseDescriptor(fd);
    return FailErrnoAt(err, file.hostPath);
  }
  if (CloseDescriptor(fd) != 0) return FailErrnoAt(errno, file.hostPath);
  return true;
}

bool DeleteHostFile(const std::string& hostPath) {
  if (HoldsNul(hostPath)) return Fail(kBadFileName, hostPath);
  if (int err = TakeFault(FileOp::Delete, hostPath)) return FailErrno(err, hostPath);
  if (UnlinkAt(hostPath) != 0) return FailErrno(errno, hostPath);
  NoteNameRemoved(hostPath);
  return true;
}

std::size_t QueueClose(QueuedCloses& queued, File& file, bool freesBlocks) {
  Closing closing;
  closing.frees = freesBlocks;
  if (file.isOpen()) {
    const int fd = file.fd;
    file.fd = -1;
    file.lockedByOther = false;
    DropWorkingName(file);
    if (const int err = TakeFault(FileOp::Close, file.hostPath)) {
      // A close the seam fails lets the descriptor go at once, and is told
      // where Close would tell it.
      CloseDescriptor(fd);
      FailErrnoAt(err, file.hostPath);
    } else {
      closing.fd = fd;
    }
  }
  // A file that was not open gets an entry too, which keeps files and paths in step: the third
  // call returns 2, and that index serves for both.
  queued.files.push_back(closing);
  queued.paths.push_back(file.hostPath);
  return queued.files.size() - 1;
}

void MakeQueuedCloses(QueuedCloses& queued) { CloseSideBySide(queued.files); }

void BeginQueuedCloses(QueuedCloses& queued) { BeginClosing(queued.files); }

// Follows BeginQueuedCloses. Failures are reported in the order the files were queued; afterwards
// the queue is empty and earlier indexes no longer hold.
void FinishQueuedCloses(QueuedCloses& queued) {
  FinishClosing(queued.files);
  for (std::size_t close = 0; close < queued.files.size(); ++close) CloseMade(queued, close);
  queued = QueuedCloses{};
}

// Looks without reporting, whereas each call of CloseMade on a failed close reports it again.
bool CloseFailed(const QueuedCloses& queued, std::size_t close) { return queued.files[close].err != 0; }

bool CloseMade(const QueuedCloses& queued, std::size_t close) {
  const int err = queued.files[close].err;
  return err == 0 || FailErrnoAt(err, queued.paths[close]);
}

int QueryAttributes(std::string_view dosPath) {
  const std::string host = HostPath(dosPath);
  if (HoldsNul(host)) return kQueryPathNotFound;  // and every use of the name fails with 64
  if (int err = TakeFault(FileOp::Attributes, host)) return err == ENOENT ? kQueryFileNotFound : kQueryPathNotFound;
  struct stat info {};
  // The name itself is asked about, so a dangling symbolic link exists.
  if (LstatAt(host, info) == 0) return 0;
  // With the directory there and only the last name missing the answer is 2; with the directory
  // missing it is 3.
  return ParentDirectoryMissing(host) ? kQueryPathNotFound : kQueryFileNotFound;
}

}  // namespace platform
