/*
 * Stateless wrappers over stat, access, realpath and readdir that go by the whole path, so an
 * answer describes only the moment of its call. LookAtPath and WriteRefusal return the errno as a
 * value, RealPath leaves it in errno, and SameFile folds a failure into false.
 */
#include "platform/directories/path_query.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/fault_seam.h"

namespace platform {

PathLook LookAtPath(const std::string& hostPath, bool followLinks) {
  if (int err = TakeFault(FileOp::Attributes, hostPath)) return {err};
  struct stat info {};
  const int looked = followLinks ? ::stat(hostPath.c_str(), &info) : ::lstat(hostPath.c_str(), &info);
  // mode and links stay zero here, so err must be checked first.
  if (looked != 0) return {errno};
  return {0, info.st_mode, info.st_nlink};
}

int WriteRefusal(const std::string& hostPath, bool directory) {
  if (int err = TakeFault(FileOp::Attributes, hostPath)) return err;
  // Changing names in a directory takes search permission besides write.
  return ::access(hostPath.c_str(), directory ? W_OK | X_OK : W_OK) == 0 ? 0 : errno;
}

std::optional<std::string> RealPath(const std::string& hostPath) {
  if (int err = TakeFault(FileOp::Attributes, hostPath)) {
    errno = err;
    return std::nullopt;
  }
  // realpath may write up to PATH_MAX bytes, the NUL included.
  char resolved[PATH_MAX];
  if (::realpath(hostPath.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool SameFile(const std::string& first, const std::string& second) {
  if (TakeFault(FileOp::Attributes, first) != 0 || TakeFault(FileOp::Attributes, second) != 0) return false;
  struct stat a {};
  struct stat b {};
  // Inode numbers are unique only within one device; two hard links to one file compare equal.
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::optional<std::vector<std::string>> ListNames(const std::string& hostDir) {
  if (TakeFault(FileOp::List, hostDir) != 0) return std::nullopt;
  DIR* listing = ::opendir(hostDir.c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // Copied, since the next readdir may overwrite the entry.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace platform
