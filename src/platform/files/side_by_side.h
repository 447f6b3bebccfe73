// System calls of many files that need not wait for each other, made side
// by side by a small pool of threads, so that the waits behind them overlap:
// the freeing of a deleted file's blocks at its last close (with a discard
// the device takes in parallel), a directory's entry removed. Only the calls
// run there: the caller makes each call's arguments on its own thread,
// and reads each result there once all are done; the pool touches nothing
// else of the run.
#pragma once

#include <cstddef>
#include <vector>

namespace platform {

struct SystemCall {
  enum class Kind { Unlink, Close };
  Kind kind = Kind::Close;
  int dirFd = -1;              // Unlink: the directory the name lies in
  const char* name = nullptr;  // Unlink: its name, kept by the caller until the calls are done
  int fd = -1;                 // Close
  bool make = true;            // false: failed already (by the fault seam), left alone
  int err = 0;                 // once made: 0, or the errno it failed with
};

// On the build machine's disk (ext4 with discard, other work beside it) a
// group's deletes and closes from 1, 4, 8 and 16 threads took each file
// from milliseconds to about 250, 60-320 and 40-80 microseconds: the
// device takes them in parallel. Eight threads, the run's own one of them,
// for a machine of a few cores; their stacks cost address space, not memory.
inline constexpr std::size_t kSideBySideThreads = 8;

// Makes every call to be made and returns once all are done; a single
// call, or no thread to be had: made here.
void MakeSideBySide(std::vector<SystemCall>& calls);

}  // namespace platform
