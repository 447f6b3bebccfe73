// Questions about a path that report nothing: for a check that tells the
// answer in words of its own (--check, --dry-run, the safety of settings),
// or a step whose caller decides what a failure means. Each passes the
// fault seam, an armed fault answering as the system's failure would.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// What stands under a path: err 0 when something does, with its type and
// links (lstat, or stat through links with followLinks), otherwise the errno.
struct PathLook {
  int err = 0;
  mode_t mode = 0;
  nlink_t links = 0;
};
PathLook LookAtPath(const std::string& hostPath, bool followLinks);

// 0 when this process may write the file (a directory: make and remove
// names in it), otherwise the errno that says why not.
int WriteRefusal(const std::string& hostPath, bool directory);

// The absolute path with every link followed, or nullopt with errno set.
std::optional<std::string> RealPath(const std::string& hostPath);

// True when both paths lead (through links) to one existing file.
bool SameFile(const std::string& first, const std::string& second);

// The names in a directory in the order the system lists them, without
// "." and ".."; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> ListNames(const std::string& hostDir);

}  // namespace platform
