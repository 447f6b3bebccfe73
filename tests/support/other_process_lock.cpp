/*
 * Forks a child that takes the lock and reports over one pipe, then keeps it until the other pipe
 * closes.
 */
#include "support/other_process_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

OtherProcessLock::OtherProcessLock(const std::string& hostPath, off_t start, off_t length) {
  int ready[2], release[2];
  // On failure holding() stays false and the destructor has nothing to do.
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    // Only its own pipe ends: a copy of another lock's release end would
    // keep that child waiting after its owner let go.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != ready[1] && fd != release[0]) ::close(fd);
    }
    const int fd = ::open(hostPath.c_str(), O_RDWR);
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = start;
    region.l_len = length;
    // F_SETLK does not wait: a region locked elsewhere gives 'n' at once.
    const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char done;
    (void)!::read(release[0], &done, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char ok = 0;
  // Blocks until the child reports. A child that died first gives end of file, hence false.
  holding_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
  ::close(ready[0]);
}

OtherProcessLock::~OtherProcessLock() {
  // Close before waiting: the child exits, and so drops its lock, only after its read returns.
  if (release_ >= 0) ::close(release_);
  if (child_ > 0) ::waitpid(child_, nullptr, 0);
}
