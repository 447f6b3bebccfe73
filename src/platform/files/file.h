// Files on the host, as the program's DOS file services: the File, its
// opens and identity checks, its close and removal. What is done with an
// open file has rooms of its own: file_io.h (reads, writes, flushes),
// file_lock.h, file_date.h, file_copy.h, working_name.h.
//
// Every routine of these reports its own failure to the error trap with the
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
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_codes.h"
#include "platform/files/side_by_side.h"

struct stat;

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
  nlink_t links = 0;
  uid_t owner = 0;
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

// For this layer's own opens: what an open file was, from its fstat, and
// the File taking over fd (info nullptr for a file just created, whose
// length and date are asked of the system when wanted).
FileIdentity IdentityOf(const struct stat& info);
void Adopt(File& file, int fd, std::string hostPath, const struct stat* info);

// Every file the run makes has no permission for others, whatever the
// umask: packets carry the packet password, robot mail the robot's.
inline constexpr mode_t kNewFileMode = 0640;
inline constexpr mode_t kNewDirectoryMode = 0750;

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

std::optional<std::int64_t> Length(File& file);

bool Close(File& file);

bool DeleteHostFile(const std::string& hostPath);

// Closes of many files at once (side_by_side.h): each is taken by the
// fault seam as it is queued, on this thread and in the order queued (a
// close the seam fails is made and reported there and then), the File
// closed from then on; MakeQueuedCloses closes the rest at once; each
// one's failure is reported when asked for, as Close reports its own, so
// that the caller tells it in its place.
struct QueuedCloses {
  std::vector<Closing> files;
  std::vector<std::string> paths;  // the host path each close answers for
};
// freesBlocks: the file's name is deleted, so its last close frees it.
std::size_t QueueClose(QueuedCloses& queued, File& file, bool freesBlocks);
void MakeQueuedCloses(QueuedCloses& queued);
// MakeQueuedCloses in two halves, the caller's next steps between them (one
// batch under way at a time); FinishQueuedCloses reports each failure, as
// Close would, naming its file, and leaves queued empty.
void BeginQueuedCloses(QueuedCloses& queued);
void FinishQueuedCloses(QueuedCloses& queued);
bool CloseFailed(const QueuedCloses& queued, std::size_t close);  // unreported
bool CloseMade(const QueuedCloses& queued, std::size_t close);    // reported

// The DOS attribute query by name: 0 when the name exists, otherwise the
// DOS error code (2 file not found, 3 path not found).
int QueryAttributes(std::string_view dosPath);

}  // namespace platform
