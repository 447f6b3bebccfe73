/*
 * Answers for the process's own id and user, probes other ids, and reads or raises the limit on
 * open files.
 */
#include "platform/process/own_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {

long OwnProcessId() {
  static const long pid = ::getpid();
  return pid;
}

bool ProcessGone(long pid) {
  // Zero and negative ids would address process groups; EPERM means the process exists, so only
  // ESRCH counts.
  return pid > 0 && pid <= INT_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

uid_t OwnUserId() { return ::geteuid(); }

void AllowOpenFiles(long wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t want = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur >= want) return;
  // With a hard limit of 4096, a wish for 10000 gets 4096.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

long OpenFilesAllowed() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1L << 20;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace platform
