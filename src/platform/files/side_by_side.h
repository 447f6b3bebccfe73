// Closes of many files that need not wait for each other, made side by
// side by a small pool of threads, so that the waits behind them overlap:
// the last close of a deleted file frees its blocks (with a discard the
// device takes, on a disk mounted so), one file after the other if made in
// turn. Only the calls run there: the caller hands over the descriptors on
// its own thread and reads each result there once all are done; the pool
// touches nothing else of the run. (Deletes in one directory stay in turn:
// each takes the directory's lock, and side by side they gained nothing.)
#pragma once

#include <cstddef>
#include <vector>

namespace platform {

struct Closing {
  int fd = -1;          // -1: nothing (more) to close
  bool frees = false;   // the last close of a deleted file: it frees its blocks
  int err = 0;          // once closed: 0, or the errno the close failed with
};

// A run of 1,000 routed messages on the build machine's disk (ext4 with
// discard), medians of 7 alternating rounds: 1 thread 191 us a message, 2
// 167, 4 153, 8 149, 16 144. Eight threads, the run's own one of them; their
// stacks cost address space, not memory.
inline constexpr std::size_t kSideBySideThreads = 8;

// Closes every one and returns once all are done; a single one, or no
// thread to be had: closed here. The threads start at the first call, once
// the first group's files are open: a table of descriptors that grows while
// threads share it waits for the system (an RCU grace period) each time.
void CloseSideBySide(std::vector<Closing>& files);

// The same in two halves, so that the caller's next steps overlap the
// waits: BeginClosing hands the closes over and returns; FinishClosing
// returns once each is made, its result in place. One batch at a time; the
// vector stays as it is between the two.
void BeginClosing(std::vector<Closing>& files);
void FinishClosing(std::vector<Closing>& files);

}  // namespace platform
