// Files of the program's own in a mail directory, such as the node's
// record: found by host path, replaced as a whole, set aside. Failures are
// reported as those of file.h are.
#pragma once

#include <optional>
#include <string>

#include "platform/files/file.h"

namespace platform {

// Which directory a host directory is: device, inode, and its path as the
// system resolves it.
struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string realPath;
};
std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& hostDir);

// NotOurs: what stands under the name is no file of the run's own making:
// a link, a directory, a FIFO or device, a file with more than one link or
// of another user.
enum class OwnFileRead { Read, Missing, NotOurs, Failed };

// The bytes of a regular file of the run's own user with one link (never
// through a link, never waiting on a FIFO), up to limit bytes; a longer one
// is Read with its first limit + 1 bytes. Room is taken for the file's real
// length, never for limit alone. A name that leads nowhere is Missing, and
// one that is NotOurs, with no report.
OwnFileRead ReadOwnFile(const std::string& hostPath, std::size_t limit, std::string& bytes);

// A file an earlier run left under a working name of its own, opened as
// ReadOwnFile takes a file and read the same way, and kept open to be given
// its name (hostPath, the one it is meant to take) as a file made by
// CreateUnderWorkingName is: closed without it, it goes.
OwnFileRead OpenLeftWorkingFile(File& file, const std::string& workingHostPath, std::string hostPath,
                                std::size_t limit, std::string& bytes);

// Gives a file from CreateUnderWorkingName the host path's name, replacing
// what stands there: for a file of our own written afresh as a whole.
bool ReplaceUnderName(File& file, const std::string& hostPath);

// Renames a file, never over a name that is taken.
bool RenameHostFile(const std::string& fromHostPath, const std::string& toHostPath);

// One flush of the whole file system that holds the directory of hostPath
// (syncfs): every file written there is on disk after it, as after an fsync
// of each.
bool FlushFileSystemOf(const std::string& hostPath);

// Lets go of a file from CreateUnderWorkingName without removing it: it
// stays under its working name for a later run to finish from the record.
void KeepUnderWorkingName(File& file);

// What a name (not followed through a link) leads to, when a regular file.
std::optional<FileIdentity> IdentityOfName(const std::string& hostPath);

// What relativePath ("/" between components) leads to below hostDir, when
// a regular file: each component is looked up in the directory opened
// before it, none followed through a link, none "." or ".." or empty, so
// that nothing outside hostDir is ever reached. hostDir itself may be a
// link. Reports nothing.
std::optional<FileIdentity> IdentityBelow(const std::string& hostDir, std::string_view relativePath);

}  // namespace platform
