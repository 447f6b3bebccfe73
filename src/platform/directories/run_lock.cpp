#include "platform/directories/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/process/stop_signals.h"
#include "platform/fault_seam.h"

namespace platform {

namespace {

constexpr int kPollMilliseconds = 50;
// How long a run waits for another to finish.
constexpr long kRunLockWaitMilliseconds = 60 * 1000;

void Pause(int milliseconds) {
  const timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);  // a signal cuts it short: the caller looks at the stop flag
}

}  // namespace

RunLock::~RunLock() {
  if (fd >= 0) ::close(fd);  // closing the descriptor releases the flock
}

RunLockResult TakeRunLock(RunLock& lock, const std::string& hostDir) {
  if (lock.fd >= 0) return RunLockResult::Held;
  const int fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return RunLockResult::NoDirectory;
  lock.fd = fd;
  const long wait = WaitAsSet(Wait::RunLockMilliseconds, kRunLockWaitMilliseconds);
  for (long waited = 0;; waited += kPollMilliseconds) {
    if (StopSignal() != 0) return RunLockResult::Stopped;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLockResult::Held;
    if (errno != EWOULDBLOCK && errno != EINTR) return RunLockResult::NoDirectory;
    if (waited >= wait) return RunLockResult::Busy;
    Pause(kPollMilliseconds);
  }
}

}  // namespace platform
