#include "platform/directories/held_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/directories/dos_path.h"
#include "platform/directories/watch_queue.h"

namespace platform {

// Lets the maps below be searched with a string_view, without building a
// std::string key for every lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Names that are the same in upper case are one key: hashed and compared
// letter by letter in upper case, without an upper-case copy of either.
struct UpperHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(AsciiUpper(c))) * 1099511628211ULL;
    return static_cast<std::size_t>(hash);
  }
};
struct UpperEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return AsciiUpper(x) == AsciiUpper(y);
           });
  }
};
using NameSet = std::unordered_multiset<std::string, UpperHash, UpperEqual>;

// A directory the run works in: opened once, so that every later step
// names its files relative to the descriptor instead of walking the path
// again. Its listing is kept in step with every change by a watch on the
// directory: one read of the watch's queue, which is empty unless names
// came or went, tells what changed, whoever changed it. Where no watch can
// be had, the listing is kept while one fstat of the descriptor shows the
// modification time it was taken at or that our own last change left.
// Names that differ only in letter case are kept together, so that the
// exact name and the first case-insensitive match are one search away also
// in a directory of thousands of files.
struct RunDirectory {
  std::string host;
  int fd = -1;
  int watch = -1;
  bool listed = false;
  timespec modified{};
  NameSet names;
  // Taken as it stands, the watch not read for it, while the run makes a
  // series of changes of its own there (HoldListingStill).
  bool heldStill = false;
};

namespace {

// The directories of the run, and the flat maps to them: a DOS directory
// as written to the directory, and its host path to the same.
struct HeldDirectories {
  std::vector<std::unique_ptr<RunDirectory>> held;
  TextMap<RunDirectory*> byDosText;
  TextMap<RunDirectory*> byHost;
  int watchQueue = -1;  // the inotify descriptor for every watch; -2: none to be had
  // The one found last by its host path: a run's file steps come many in a
  // row in one directory, and comparing its path costs less than hashing it.
  RunDirectory* lastFound = nullptr;
};
HeldDirectories directories;

void UpdateCachedName(RunDirectory& dir, std::string_view name, bool added);

// Starts watching a directory before it is listed, so that nothing that
// changes during the listing is missed.
void Watch(RunDirectory& dir) {
  if (dir.watch >= 0) return;
  if (directories.watchQueue == -1) {
    directories.watchQueue = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (directories.watchQueue < 0) directories.watchQueue = -2;
  }
  if (directories.watchQueue < 0) return;
  const std::string self = "/proc/self/fd/" + std::to_string(dir.fd);
  dir.watch = ::inotify_add_watch(directories.watchQueue, self.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR);
}

// Brings every watched listing up to now. When the queue cannot be read,
// every listing is taken afresh at its next use.
void ReadWatchQueue() {
  alignas(inotify_event) char events[65536];
  for (;;) {
    const ssize_t n = ::read(directories.watchQueue, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      for (const auto& [host, dir] : directories.byHost) dir->listed = false;
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        for (const auto& [host, dir] : directories.byHost) dir->listed = false;
        continue;
      }
      for (const auto& [host, dir] : directories.byHost) {
        if (dir->watch != event->wd) continue;
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          dir->listed = false;
          dir->watch = -1;
        } else if (event->len > 0) {
          UpdateCachedName(*dir, event->name, (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0);
        }
      }
    }
    // A read that left room for another event took all there were.
    if (static_cast<std::size_t>(n) < sizeof events - sizeof(inotify_event) - NAME_MAX - 1) return;
  }
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The name itself among those of its letter case, or the end.
NameSet::const_iterator ExactName(const RunDirectory& dir, std::string_view name) {
  const auto [first, last] = dir.names.equal_range(name);
  const auto exact = std::find(first, last, name);
  return exact == last ? dir.names.end() : exact;
}

void AddCachedName(RunDirectory& dir, std::string_view name) {
  if (ExactName(dir, name) == dir.names.end()) dir.names.emplace(name);
}

// Lists the directory afresh through its descriptor.
void ListAgain(RunDirectory& dir, const timespec& modified) {
  dir.names.clear();
  dir.listed = false;
  Watch(dir);
  DIR* listing = OpenListing(dir.fd, dir.host);
  if (listing == nullptr) return;
  // A listing names each entry once: nothing to look for before adding.
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") dir.names.emplace(name);
  }
  ::closedir(listing);
  dir.listed = true;
  dir.modified = modified;
}

// The listing, taken afresh when the directory changed since (or fresh is
// asked for); listed tells whether it was.
bool ValidListing(RunDirectory& dir, bool fresh, bool& listed) {
  listed = false;
  if (!fresh && dir.watch >= 0 && dir.listed) {
    if (!dir.heldStill) ReadWatchQueue();
    if (dir.listed) return true;
  }
  struct stat info {};
  if (::fstat(dir.fd, &info) != 0) return false;
  if (!fresh && dir.listed && SameTime(dir.modified, info.st_mtim)) return true;
  listed = true;
  ListAgain(dir, info.st_mtim);
  return dir.listed;
}

// The exact name when the listing holds it, otherwise its first
// case-insensitive match in byte order.
const std::string* MatchIn(const RunDirectory& dir, std::string_view component) {
  const auto [first, last] = dir.names.equal_range(component);
  if (first == last) return nullptr;
  const auto exact = std::find(first, last, component);
  return exact != last ? &*exact : &*std::min_element(first, last);
}

RunDirectory* HeldDirectoryIn(std::string_view directory) {
  if (directories.lastFound != nullptr && directories.lastFound->host == directory) return directories.lastFound;
  const auto found = directories.byHost.find(directory);
  if (found == directories.byHost.end()) return nullptr;
  directories.lastFound = found->second;
  return found->second;
}

RunDirectory* HeldDirectoryOf(std::string_view hostPath) { return HeldDirectoryIn(SplitHostPath(hostPath).directory); }

std::string_view LastComponent(std::string_view hostPath) { return SplitHostPath(hostPath).last; }

// After a change of our own the listing takes the new modification time as
// its own: what we changed is in it already.
void TakeOwnChange(RunDirectory& dir) {
  if (dir.watch >= 0) return;  // the watch tells it
  struct stat info {};
  if (::fstat(dir.fd, &info) == 0) {
    dir.modified = info.st_mtim;
  } else {
    dir.listed = false;
  }
}

// A watched listing learns our own changes from the watch's queue, which
// is read before the listing is used again: noting them here as well would
// do the same work twice. A listing held still notes them itself; the
// queue tells them again once it is read, which changes nothing.
bool WatchTellsIt(const RunDirectory& dir) { return dir.watch >= 0 && !dir.heldStill; }

void UpdateCachedName(RunDirectory& dir, std::string_view name, bool added) {
  if (added) {
    AddCachedName(dir, name);
    return;
  }
  const auto found = ExactName(dir, name);
  if (found != dir.names.end()) dir.names.erase(found);
}

void NoteChange(const std::string& hostPath, bool added) {
  const HostParts parts = SplitHostPath(hostPath);
  RunDirectory* dir = HeldDirectoryIn(parts.directory);
  if (dir == nullptr || !dir->listed || WatchTellsIt(*dir)) return;
  UpdateCachedName(*dir, parts.last, added);
  TakeOwnChange(*dir);
}
}  // namespace

RunDirectory* FindHeldDirectory(std::string_view directoryText) {
  const auto found = directories.byDosText.find(directoryText);
  return found == directories.byDosText.end() ? nullptr : found->second;
}

RunDirectory* HoldDirectory(std::string_view directoryText, std::string host) {
  // A path holding a NUL names no directory; its uses fail on their own.
  if (host.find('\0') != std::string::npos) return nullptr;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const auto byHost = directories.byHost.find(host);
  if (byHost != directories.byHost.end()) {
    // Another spelling of a directory the run holds already.
    ::close(fd);
    directories.byDosText.emplace(std::string(directoryText), byHost->second);
    return byHost->second;
  }
  RunDirectory* held = directories.held.emplace_back(std::make_unique<RunDirectory>()).get();
  held->host = std::move(host);
  held->fd = fd;
  directories.byHost.emplace(held->host, held);
  directories.byDosText.emplace(std::string(directoryText), held);
  return held;
}

bool HoldOpenedDirectory(const std::string& host, int fd) {
  if (RunDirectory* held = HeldDirectoryIn(host)) {
    struct stat mine {};
    struct stat theirs {};
    const bool same = ::fstat(fd, &mine) == 0 && ::fstat(held->fd, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
                      mine.st_ino == theirs.st_ino;
    ::close(fd);
    return same;
  }
  RunDirectory* held = directories.held.emplace_back(std::make_unique<RunDirectory>()).get();
  held->host = host;
  held->fd = fd;
  directories.byHost.emplace(held->host, held);
  return true;
}

const std::string& HeldHostPath(const RunDirectory& dir) { return dir.host; }

const std::string* FindHeldName(RunDirectory& dir, std::string_view name, bool lookAgainOnMiss) {
  bool listed = false;
  const std::string* match = ValidListing(dir, false, listed) ? MatchIn(dir, name) : nullptr;
  if (match == nullptr && !listed && lookAgainOnMiss && ValidListing(dir, true, listed)) {
    match = MatchIn(dir, name);
  }
  return match;
}

HostParts SplitHostPath(std::string_view hostPath) {
  const auto slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return {".", hostPath};
  return {slash == 0 ? std::string_view("/") : hostPath.substr(0, slash), hostPath.substr(slash + 1)};
}

PathAt HostPathAt(const std::string& hostPath) {
  const HostParts parts = SplitHostPath(hostPath);
  if (const RunDirectory* dir = HeldDirectoryIn(parts.directory)) {
    const std::string_view name = parts.last;
    // The last component is the path's tail, so its text ends in the path's NUL.
    if (!name.empty() && name != "." && name != "..") return {dir->fd, hostPath.c_str() + (hostPath.size() - name.size())};
  }
  return {AT_FDCWD, hostPath.c_str()};
}

DIR* OpenListing(int dirFd, const std::string& hostDir) {
  const int listFd = dirFd >= 0 ? ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return nullptr;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(listFd);
    errno = err;
  }
  return listing;
}

int HeldDirectoryDescriptor(const std::string& hostPath) {
  const RunDirectory* dir = HeldDirectoryOf(hostPath);
  return dir == nullptr ? -1 : dir->fd;
}

void NoteNameAdded(const std::string& hostPath) { NoteChange(hostPath, true); }
void NoteNameRemoved(const std::string& hostPath) { NoteChange(hostPath, false); }

void NoteNameRenamed(const std::string& fromHostPath, const std::string& toHostPath) {
  RunDirectory* from = HeldDirectoryOf(fromHostPath);
  RunDirectory* to = HeldDirectoryOf(toHostPath);
  if (from != to) {
    NoteNameRemoved(fromHostPath);
    NoteNameAdded(toHostPath);
    return;
  }
  if (from == nullptr || !from->listed || WatchTellsIt(*from)) return;
  UpdateCachedName(*from, LastComponent(fromHostPath), false);
  UpdateCachedName(*from, LastComponent(toHostPath), true);
  TakeOwnChange(*from);
}

void HoldListingStill(RunDirectory& dir) {
  if (dir.watch >= 0 && dir.listed) ReadWatchQueue();
  dir.heldStill = true;
}

void LetListingsFollowTheWatch() {
  for (const auto& dir : directories.held) dir->heldStill = false;
}

void ForgetDirectories() {
  for (const auto& dir : directories.held) ::close(dir->fd);
  if (directories.watchQueue >= 0) ReleaseWatchQueue(directories.watchQueue);
  directories = HeldDirectories{};
}

int OpenAt(const std::string& hostPath, int flags, mode_t mode) {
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

}  // namespace platform
