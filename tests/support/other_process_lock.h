// A whole-region fcntl lock held by a child process, as another program on
// the system would hold it: this process's own locks never conflict.
#pragma once

#include <sys/types.h>

#include <string>

class OtherProcessLock {
 public:
  // Returns once the child holds (or failed to take) the write lock.
  OtherProcessLock(const std::string& hostPath, off_t start = 0, off_t length = 0xFFFFFFFFLL);
  ~OtherProcessLock();  // releases the lock and waits for the child
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  bool holding() const { return holding_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;  // the child waits until this end is written or closed
  bool holding_ = false;
};
