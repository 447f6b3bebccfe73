// One run at a time over a NetMail directory: an exclusive flock on the
// directory itself, held until the run ends. The lock goes with the
// descriptor, so a run that dies releases it.
#pragma once

#include <string>

namespace platform {

struct RunLock {
  int fd = -1;

  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();  // releases the lock
};

enum class RunLockResult {
  Held,         // the lock is ours
  Busy,         // another run held it through the whole wait
  Stopped,      // a stop was asked for while waiting
  NoDirectory,  // the directory cannot be opened: nothing in it can be touched either
};

// Opens hostDir read-only as a directory and takes the lock, polling until
// it is free, the wait is over, or a stop signal arrives.
RunLockResult TakeRunLock(RunLock& lock, const std::string& hostDir);

}  // namespace platform
