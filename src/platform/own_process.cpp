/*
 * Remembers the process's own id and probes with signal 0, which delivers nothing, whether another
 * id still exists.
 */
#include "platform/own_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

long OwnProcessId() {
  static const long pid = ::getpid();
  return pid;
}

bool ProcessGone(long pid) {
  return pid > 0 && pid <= INT_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace platform
