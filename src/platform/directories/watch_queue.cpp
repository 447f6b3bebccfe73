#include "platform/directories/watch_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/io_uring.h>)
#include <linux/io_uring.h>
#endif

namespace platform {

// The last close of a watch queue waits until the system has retired its
// watches: from a fraction of a millisecond to over 20, whatever the run
// did, and a process that leaves it open waits so at its exit. A ring of
// the kernel's asynchronous I/O that holds the queue among its registered
// files releases it after we let go of both, in the kernel's own time, so
// neither close waits. Where no ring is to be had (an old kernel, one or a
// service filter that refuses it), the plain close.
void ReleaseWatchQueue(int queue) {
#if defined(__NR_io_uring_setup) && defined(__NR_io_uring_register) && __has_include(<linux/io_uring.h>)
  io_uring_params params{};
  const long ring = ::syscall(__NR_io_uring_setup, 1, &params);
  if (ring >= 0) {
    const int ringFd = static_cast<int>(ring);
    if (::syscall(__NR_io_uring_register, ringFd, IORING_REGISTER_FILES, &queue, 1) == 0) {
      ::close(queue);
      ::close(ringFd);
      return;
    }
    ::close(ringFd);
  }
#endif
  ::close(queue);
}

}  // namespace platform
