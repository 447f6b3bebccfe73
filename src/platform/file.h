// Files on the host, as the program's DOS file services.
//
// Every routine here reports its own failure to the error trap with the
// ErrorCode that names it and returns a failure value; the caller goes on
// with its next step. A File whose open failed stays closed: every later
// operation on it fails with 52 "Bad file name or number", and closing it is
// silent. Files are opened without sharing restrictions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_codes.h"

namespace platform {

// What an open file was when it was opened: which file, and how long and
// how old it was, so that a later step can tell whether it is still the
// same and unchanged.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  timespec modified{};
  timespec changed{};  // the status change time: set by every write, never by another program's choice
};

struct File {
  int fd = -1;
  FileIdentity opened;  // as fstat saw it right after the open
  // opened still tells the length and date: nothing was written, emptied
  // or dated through this file since, so they need no second fstat.
  bool openedCurrent = false;
  // Made by CreateUnderWorkingName: nobody else holds it open, and the
  // release of its lock is left to its close.
  bool ownMaking = false;
  // Another process holds a lock on the file: reads and writes under our
  // refused lock fail with 70, as they would on a locked DOS region.
  bool lockedByOther = false;
  // Opened for reading alone: its lock is one for reading, which no writer
  // of ours would take.
  bool readOnly = false;
  // Made by CreateUnderWorkingName and not yet given its name: hostPath is the name
  // it is meant to take, and nothing stands under it on our behalf; the
  // file is written under workingPath, which closing it removes.
  bool underWorkingName = false;
  std::string hostPath;
  std::string workingPath;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();  // closes silently: for files left open by an early end of the run

  bool isOpen() const { return fd >= 0; }
};

enum class OpenMode {
  ReadOnly,     // an existing file, for reading
  ReadWrite,    // an existing file, for reading and writing in place
  Append,       // created when missing, written after its end; never
                // through a symbolic link, only a file with one link
  Truncate,     // created when missing, emptied when present
};

bool Open(File& file, std::string_view dosPath, OpenMode mode);

// Why the last file operation failed, for a line that says why: what the
// file was when Open refused it for that ("not a regular file", "a
// symbolic link"), otherwise the system's text for its errno.
std::string LastFailureText();

// Every file the run makes has no permission for others, whatever the
// umask: packets carry the packet password, robot mail the robot's.
inline constexpr mode_t kNewFileMode = 0640;
inline constexpr mode_t kNewDirectoryMode = 0750;

// True when the run has root's rights: asked once.
bool RunsAsRoot();

// A run as root (a test by hand) hands each file or directory it makes,
// open as fd, to the owner and group of the directory that holds it, so
// that the node's own user (the service, the mailer) can still write and
// remove it. Nothing for any other user.
void HandToDirectoryOwner(int fd, const std::string& hostPath);

// Opens an existing file in a mail directory as it stands, for mode
// ReadOnly or ReadWrite: its own name is never followed through a symbolic
// link, a FIFO or device is never waited on, and only a regular file with
// a single link is taken. Anything else is refused and reported (75) and
// the file stays closed. Every later step works on what was opened.
// ReadOnly leaves even the file's access time alone where the system lets
// us (a file of our own user).
bool OpenStoredFile(File& file, std::string_view dosPath, OpenMode mode);
// The same for a host path as a listing gave it, letter case and all.
bool OpenStoredHostFile(File& file, std::string hostPath, OpenMode mode);

// The host path of what the file is now, as the system knows it (through
// /proc), not a second lookup of the name it was opened by.
std::optional<std::string> OpenedHostPath(const File& file);

// True when the file still has the size and modification time it had when
// it was opened. Asks the system afresh; reports nothing.
bool UnchangedSinceOpen(const File& file);

// True when the file is unchanged since it was opened and hostPath (not
// followed through a link) leads to it or to nothing at all: one lstat
// when it leads to the file, which answers for the file as well. Reports
// nothing.
bool StillAsOpened(const std::string& hostPath, const File& file);

// What the file is now counts as what was opened: after a write of our own,
// which is no change by another program.
void AcceptOwnWrites(File& file);

// Empties the open file where it stands.
bool TruncateOpened(File& file);

enum class CreateResult { Created, NameTaken, Failed };

// A new file in the directory of dosPath that is written under a working
// dot name of its own, so that a crash leaves nothing partial under the
// name it is meant for; GiveFinalName gives it that name once it is complete.
// Closing it before then removes it.
CreateResult CreateUnderWorkingName(File& file, std::string_view dosPath);

// Gives a file from CreateUnderWorkingName the name dosPath, never over an existing
// name or through a link; a taken name is not reported. A file that has its
// name already keeps it.
CreateResult GiveFinalName(File& file, std::string_view dosPath);

std::optional<std::int64_t> Length(File& file);

// One fcntl lock over offset 0, length 2^32 - 1, without waiting: for
// writing, or for reading on a file opened for reading alone. A file of our
// own making keeps its lock until its close releases it, which in every use
// follows the unlock at once.
bool LockWhole(File& file);
bool UnlockWhole(File& file);

// Reads up to size bytes at the current position, fewer only at the end of
// the file. Returns the number read, or nullopt after a failure.
std::optional<std::size_t> Read(File& file, void* buffer, std::size_t size);

// Two reads one after the other taken in one system call, each still its
// own step: ReadWithAhead reads size bytes as Read does and, with them, up
// to aheadSize bytes that follow into ahead; ReadAheadPart is the second
// Read, which passes the fault seam and the checks on its own and then
// answers from what was read ahead (or reads, when nothing was).
struct ReadAhead {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::size_t got = 0;
  int err = 0;        // the failure met while reading it
  bool taken = false; // read along with the first part
};
std::optional<std::size_t> ReadWithAhead(File& file, void* buffer, std::size_t size, void* ahead,
                                         std::size_t aheadSize, ReadAhead& state);
std::optional<std::size_t> ReadAheadPart(File& file, ReadAhead& state);

// Writes the fields one after another at the current position, each as
// Write would: each passes the fault seam as its own step and each failure
// is reported on its own. While every step goes well they take one system
// call; from a failure on (armed in the seam, or a short or failed write)
// the fields are written one by one. True when all were written whole.
bool WriteFields(File& file, std::span<const std::string_view> fields);

// Writes all size bytes at the current position; a short write is a full
// disk (61).
bool Write(File& file, const void* data, std::size_t size);
bool Write(File& file, std::string_view bytes);
// Writes all bytes at the given offset, whatever the current position.
bool WriteAt(File& file, std::int64_t offset, std::string_view bytes);

// One chunk of a copy, from source's position to target's: up to size bytes
// copied inside the system (copy_file_range) while systemCopies holds, and
// through buffer (size bytes at least) for what the system did not copy.
// A refusal (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP) clears systemCopies, so the
// rest of that copy goes through the buffer; a chunk that comes out short is
// completed through it. The fault seam and the failure reports see one Read
// of source and, when any byte came, one Write to target, as Read and Write
// would. Returns the bytes copied, fewer than size only at the end of
// source, or nullopt after a failure.
std::optional<std::size_t> CopyChunk(File& source, File& target, char* buffer, std::size_t size,
                                     bool& systemCopies);

// For tests of both ways of copying: copies inside the system as they come
// (the default), refused as where the system cannot copy between the two
// files, or each cut short after half its size, as some file systems do.
enum class SystemCopy { AsItComes, Refused, CutShort };
void SetSystemCopy(SystemCopy way);

// fsync of the file, and of the directory that holds it, so that a created
// name survives a crash.
bool Flush(File& file);
bool FlushDirectoryOf(const std::string& hostPath);
// Starts writing what the file holds so far to disk, without waiting; a
// hint that cannot fail the run.
void StartWriteOut(File& file);

bool Close(File& file);

bool Delete(std::string_view dosPath);
bool DeleteHostFile(const std::string& hostPath);

std::optional<timespec> LastWriteTime(File& file);
bool SetLastWriteTime(File& file, const timespec& when);

// The DOS attribute query by name: 0 when the name exists, otherwise the
// DOS error code (2 file not found, 3 path not found).
int QueryAttributes(std::string_view dosPath);

}  // namespace platform
