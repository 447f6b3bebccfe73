#include "platform/files/working_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "platform/directories/dos_path.h"
#include "platform/fault_seam.h"
#include "platform/files/file_failure.h"
#include "platform/directories/held_directories.h"
#include "platform/process/own_process.h"

namespace platform {

namespace {

// The run's working names: the directories looked through for what a
// killed run left, and how many names it gave.
struct WorkingNames {
  std::set<std::string> swept;
  unsigned long given = 0;
};
WorkingNames workingNames;

// Working files that a killed run left behind in dir: ours by their name,
// and their process is gone. Looked for once per directory and run.
void RemoveStaleWorkingFiles(const std::string& dir, int dirFd) {
  if (!workingNames.swept.insert(dir).second) return;
  DIR* listing = OpenListing(dirFd, dir);
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    const bool working = name.substr(0, kOwnFilePrefix.size()) == kOwnFilePrefix && name.size() >= 4 &&
                         name.substr(name.size() - 4) == ".tmp";
    if (!working) continue;
    const long pid = std::strtol(std::string(name.substr(kOwnFilePrefix.size())).c_str(), nullptr, 10);
    if (pid == OwnProcessId() || !ProcessGone(pid)) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}


}  // namespace

bool IsOwnFileName(std::string_view name) {
  return UpperCase(name.substr(0, kOwnFilePrefix.size())) == UpperCase(kOwnFilePrefix);
}

bool IsWorkingName(std::string_view name) {
  const auto digits = [&name] {
    const std::size_t count = name.find_first_not_of("0123456789");
    const bool some = count > 0 && count != std::string_view::npos;
    name.remove_prefix(some ? count : 0);
    return some;
  };
  const auto skip = [&name](std::string_view text) {
    if (name.substr(0, text.size()) != text) return false;
    name.remove_prefix(text.size());
    return true;
  };
  return skip(kOwnFilePrefix) && digits() && skip("-") && digits() && name == ".tmp";
}

namespace {

// A name that can hold no file, or a step the fault seam fails: reported,
// and true.
bool Refused(const std::string& host, FileOp op) {
  if (HoldsNul(host)) {
    Fail(kBadFileName, host);
    return true;
  }
  if (const int err = TakeFault(op, host)) {
    FailErrno(err, host);
    return true;
  }
  return false;
}

}  // namespace

CreateResult CreateUnderWorkingName(File& file, std::string_view dosPath) {
  if (file.isOpen()) Close(file);
  // Only its directory is looked up now: the name is found when it is given.
  std::string host = HostPathAsWritten(dosPath);
  if (Refused(host, FileOp::Create)) return CreateResult::Failed;
  // A dot name of our own in the same directory: listings of messages and
  // packets pass over it, and the rename to the real name stays in one
  // file system.
  const std::string dir = HostDirectoryOf(host);
  RemoveStaleWorkingFiles(dir, HeldDirectoryDescriptor(host));
  // Our own names are taken only by a run of the same pid long gone; a name
  // that stays taken try after try is no such leftover.
  constexpr int kWorkingNameTries = 100;
  for (int tries = 1;; ++tries) {
    const std::string pid = std::to_string(OwnProcessId());
    const std::string count = std::to_string(++workingNames.given);
    // Built in one piece: dir, "/.netship-", pid, "-", count, ".tmp".
    std::string working;
    working.reserve(dir.size() + pid.size() + count.size() + 15);
    working.append(dir).append("/.netship-").append(pid).append("-").append(count).append(".tmp");
    const int fd = OpenAt(working, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0 && errno == EEXIST && tries < kWorkingNameTries) continue;
    if (fd < 0) {
      FailErrno(errno, host);
      return CreateResult::Failed;
    }
    // Noted, or the next lookup in the directory would list it anew.
    NoteNameAdded(working);
    Adopt(file, fd, std::move(host), nullptr);
    file.ownMaking = true;
    file.underWorkingName = true;
    file.workingPath = std::move(working);
    return CreateResult::Created;
  }
}

void SweepStaleWorkingFiles(std::string_view dosDir) {
  const std::string host = HostPathAsWritten(std::string(dosDir) + std::string(kOwnFilePrefix));
  if (!HoldsNul(host)) RemoveStaleWorkingFiles(HostDirectoryOf(host), HeldDirectoryDescriptor(host));
}

CreateResult GiveFinalName(File& file, std::string_view dosPath) {
  if (!file.isOpen()) {
    FailNotOpen(file.hostPath);
    return CreateResult::Failed;
  }
  if (!file.underWorkingName) return CreateResult::Created;
  std::string host = HostPathForNewFile(dosPath);
  if (Refused(host, FileOp::Rename)) return CreateResult::Failed;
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

void ForgetWorkingNames() { workingNames = WorkingNames{}; }

}  // namespace platform
