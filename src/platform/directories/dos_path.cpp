#include "platform/directories/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "platform/directories/held_directories.h"

namespace platform {

namespace {

// Built in one piece: every file operation on a DOS path joins one.
std::string Join(const std::string& base, std::string_view name) {
  const bool slash = !base.empty() && base.back() != '/';
  std::string joined;
  joined.reserve(base.size() + (slash ? 1 : 0) + name.size());
  joined.append(base);
  if (slash) joined.push_back('/');
  joined.append(name);
  return joined;
}

// The first case-insensitive match in byte order among the names of an open
// directory listing; a fresh listing every time (only the walk to a
// directory the run has not met yet uses it).
std::optional<std::string> FirstMatchListed(DIR* dir, std::string_view component) {
  if (dir == nullptr) return std::nullopt;
  const std::string upper = UpperCase(component);
  std::optional<std::string> first;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || UpperCase(name) != upper) continue;
    if (!first || name < *first) first = std::string(name);
  }
  ::closedir(dir);
  return first;
}

// The path walk: each component that exists as written is taken, otherwise
// the first case-insensitive match in its parent's listing, otherwise it is
// taken as written and so is every component after it.
std::string WalkPath(std::string_view path, bool absolute) {
  std::string host = absolute ? "/" : "";
  bool parentExists = true;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string candidate = Join(host, component);
    if (parentExists && component != "." && component != "..") {
      struct stat info {};
      if (::lstat(candidate.c_str(), &info) != 0) {
        const std::string dir = host.empty() ? "." : host;
        if (const auto match = FirstMatchListed(::opendir(dir.c_str()), component)) {
          candidate = Join(host, *match);
        } else {
          parentExists = false;
        }
      }
    }
    host = std::move(candidate);
  }
  if (host.empty()) host = ".";
  return host;
}

bool StartsWithDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && AsciiUpper(path[0]) >= 'A' && AsciiUpper(path[0]) <= 'Z';
}

// A DOS path cut into its directory and last component. Every file step
// cuts one: the text given is used as it stands unless it must be
// rewritten (a "/" separator, a drive letter), and the parts point into
// it, so they are made in place and never copied.
struct DosPathParts {
  explicit DosPathParts(std::string_view dosPath);
  DosPathParts(const DosPathParts&) = delete;
  DosPathParts& operator=(const DosPathParts&) = delete;

  std::string rewritten;       // the path, when the text given is not it
  std::string_view path;       // separators as "\\", drive letter dropped
  bool absolute = false;
  std::string_view directory;  // up to and with the last separator
  std::string_view last;
};

DosPathParts::DosPathParts(std::string_view dosPath) : path(dosPath) {
  if (dosPath.find('/') != std::string_view::npos || StartsWithDrive(dosPath)) {
    rewritten = BackslashSeparators(std::string(dosPath));
    if (StartsWithDrive(rewritten)) {
      // The drive's root in its place, so that "C:X\" and the relative "X\"
      // are two directory texts.
      rewritten.erase(0, 2);
      if (rewritten.empty() || rewritten.front() != '\\') rewritten.insert(0, 1, '\\');
    }
    path = rewritten;
  }
  if (!path.empty() && path.front() == '\\') absolute = true;
  const auto split = path.rfind('\\');
  if (split == std::string_view::npos) {
    directory = absolute ? "\\" : "";
    last = path;
  } else {
    directory = path.substr(0, split + 1);
    last = path.substr(split + 1);
  }
}

// The directory a DOS directory text names, opened at its first use in the
// run. nullptr when it cannot be opened (missing, not a directory, not
// readable): such a path keeps the walk, and a later use tries again.
RunDirectory* DirectoryFor(std::string_view dosDirectory, bool absolute) {
  if (RunDirectory* held = FindHeldDirectory(dosDirectory)) return held;
  return HoldDirectory(dosDirectory, dosDirectory.empty() ? std::string(".") : WalkPath(dosDirectory, absolute));
}

// lookAgainOnMiss: a name the kept listing lacks is looked for in a fresh
// listing before it is taken as written: another program may have added it
// without moving the directory's time stamp (its granularity is coarse), or,
// in a watched directory, without an event (an overlay's upper directory
// written beside it, a network file system written from another host).
std::string Resolve(std::string_view dosPath, bool lookAgainOnMiss) {
  const DosPathParts parts(dosPath);
  if (parts.last == "." || parts.last == "..") return WalkPath(parts.path, parts.absolute);
  RunDirectory* dir = DirectoryFor(parts.directory, parts.absolute);
  if (dir == nullptr) return WalkPath(parts.path, parts.absolute);
  if (parts.last.empty()) return HeldHostPath(*dir);
  const std::string* match = FindHeldName(*dir, parts.last, lookAgainOnMiss);
  return Join(HeldHostPath(*dir), match != nullptr ? std::string_view(*match) : parts.last);
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

std::string BackslashSeparators(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string HostPath(std::string_view dosPath) { return Resolve(dosPath, true); }

std::string HostPathForNewFile(std::string_view dosPath) { return Resolve(dosPath, false); }

std::string HostPathAsWritten(std::string_view dosPath) {
  const DosPathParts parts(dosPath);
  if (parts.last.empty() || parts.last == "." || parts.last == "..") return Resolve(dosPath, false);
  const RunDirectory* dir = DirectoryFor(parts.directory, parts.absolute);
  if (dir == nullptr) return WalkPath(parts.path, parts.absolute);
  return Join(HeldHostPath(*dir), parts.last);
}

void HoldListingStill(std::string_view dosDirectory) {
  const DosPathParts parts(dosDirectory);
  if (RunDirectory* dir = DirectoryFor(parts.directory, parts.absolute)) HoldListingStill(*dir);
}

std::string HostDirectoryOf(const std::string& hostPath) { return std::string(SplitHostPath(hostPath).directory); }

bool ParentDirectoryMissing(const std::string& hostPath) {
  struct stat info {};
  return ::stat(HostDirectoryOf(hostPath).c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

}  // namespace platform
