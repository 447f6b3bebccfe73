#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

namespace platform {

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The names of one directory in byte order, valid while the directory's
// modification time is the one seen when it was listed.
struct DirectoryNames {
  timespec modified{};
  std::vector<std::string> names;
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
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(listing.names.begin(), listing.names.end());
  return &(directoryCache[hostDir] = std::move(listing));
}

// The first case-insensitive match in byte order.
const std::string* MatchIn(const DirectoryNames* listing, std::string_view component) {
  if (listing == nullptr) return nullptr;
  for (const auto& name : listing->names) {
    if (EqualIgnoringCase(name, component)) return &name;
  }
  return nullptr;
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
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  const bool present = at != names.end() && *at == name;
  if (added && !present) names.insert(at, name);
  if (!added && present) names.erase(at);
  found->second.modified = info.st_mtim;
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

std::string HostPath(std::string_view dosPath) {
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
        // directory's time stamp (its granularity is coarse): look again.
        if (match == nullptr && !listed) match = MatchIn(NamesOf(dir, true, listed), component);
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
