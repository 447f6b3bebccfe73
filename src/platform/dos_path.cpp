#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace platform {

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The names of one directory, valid while the directory's modification time
// is the one seen when it was listed. Held as (upper case, name) pairs, so
// that the first case-insensitive match in byte order is one search away
// also in a NetMail directory of thousands of messages.
struct DirectoryNames {
  timespec modified{};
  std::set<std::pair<std::string, std::string>> names;
};

std::map<std::string, DirectoryNames> directoryCache;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A listing from the cache unless fresh is asked for; listed tells which.
const DirectoryNames* NamesOf(const std::string& hostDir, bool fresh, bool& listed) {
  listed = false;
  struct stat info {};
  if (::stat(hostDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  auto found = directoryCache.find(hostDir);
  if (!fresh && found != directoryCache.end() && SameTime(found->second.modified, info.st_mtim)) {
    return &found->second;
  }
  listed = true;
  DIR* dir = ::opendir(hostDir.c_str());
  if (dir == nullptr) return nullptr;
  DirectoryNames listing;
  listing.modified = info.st_mtim;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.names.emplace(UpperCase(name), name);
  }
  ::closedir(dir);
  return &(directoryCache[hostDir] = std::move(listing));
}

// The first case-insensitive match in byte order.
const std::string* MatchIn(const DirectoryNames* listing, std::string_view component) {
  if (listing == nullptr) return nullptr;
  const std::string upper = UpperCase(component);
  const auto first = listing->names.lower_bound({upper, std::string()});
  if (first == listing->names.end() || first->first != upper) return nullptr;
  return &first->second;
}

std::string Join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

void UpdateCachedNames(const std::string& hostPath, bool added) {
  const std::string dir = HostDirectoryOf(hostPath);
  auto found = directoryCache.find(dir);
  if (found == directoryCache.end()) return;
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    directoryCache.erase(found);
    return;
  }
  const auto slash = hostPath.rfind('/');
  const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  auto& names = found->second.names;
  if (added) {
    names.emplace(UpperCase(name), name);
  } else {
    names.erase({UpperCase(name), name});
  }
  found->second.modified = info.st_mtim;
}

// lookAgainOnMiss: a name the cached listing lacks is looked for in a fresh
// listing before it is taken as written.
std::string Resolve(std::string_view dosPath, bool lookAgainOnMiss) {
  std::string path = BackslashSeparators(dosPath);
  bool absolute = false;
  if (path.size() >= 2 && path[1] == ':' && AsciiUpper(path[0]) >= 'A' && AsciiUpper(path[0]) <= 'Z') {
    path.erase(0, 2);
    absolute = true;
  }
  if (!path.empty() && path.front() == '\\') absolute = true;

  std::string host = absolute ? "/" : "";
  bool parentExists = true;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view component = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string candidate = Join(host, component);
    if (parentExists && component != "." && component != "..") {
      struct stat info {};
      if (::lstat(candidate.c_str(), &info) != 0) {
        const std::string dir = host.empty() ? "." : host;
        bool listed = false;
        const std::string* match = MatchIn(NamesOf(dir, false, listed), component);
        // Another program may have added the name without moving the
        // directory's time stamp (its granularity is coarse): look again,
        // unless the name is one about to be created exclusively.
        if (match == nullptr && !listed && lookAgainOnMiss) match = MatchIn(NamesOf(dir, true, listed), component);
        if (match != nullptr) {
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

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

std::string BackslashSeparators(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

std::string HostPath(std::string_view dosPath) { return Resolve(dosPath, true); }

std::string HostPathForNewFile(std::string_view dosPath) { return Resolve(dosPath, false); }

std::string HostDirectoryOf(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

bool ParentDirectoryMissing(const std::string& hostPath) {
  struct stat info {};
  return ::stat(HostDirectoryOf(hostPath).c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

void NoteNameAdded(const std::string& hostPath) { UpdateCachedNames(hostPath, true); }
void NoteNameRemoved(const std::string& hostPath) { UpdateCachedNames(hostPath, false); }

}  // namespace platform
