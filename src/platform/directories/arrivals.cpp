/*
 * Collects the names that enter or leave one directory through an inotify queue. Each TakeArrivals
 * drains what has gathered since the previous call, without waiting for more. An fd of -1 marks a
 * watch that failed or was stopped, and the later calls accept it.
 */
#include "platform/directories/arrivals.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/directories/watch_queue.h"

namespace platform {

ArrivalWatch WatchArrivals(const std::string& hostDir) {
  ArrivalWatch watch;
  watch.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch.fd < 0) return watch;
  if (::inotify_add_watch(watch.fd, hostDir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    ::close(watch.fd);
    watch.fd = -1;
  }
  return watch;
}

Arrivals TakeArrivals(const ArrivalWatch& watch) {
  Arrivals arrivals;
  if (watch.fd < 0) return arrivals;
  alignas(inotify_event) char events[16384];
  for (;;) {
    const ssize_t n = ::read(watch.fd, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is non-blocking, so EAGAIN means an empty queue, the normal end.
    if (n < 0 && errno == EAGAIN) return arrivals;
    if (n <= 0) {
      arrivals.lostCount = true;
      return arrivals;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // A name field of len bytes, padding included, follows each event, so the step varies: a
      // 16-byte header with len 16 moves at by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) arrivals.lostCount = true;
      if (event->len > 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) arrivals.names.emplace_back(event->name);
      if (event->len > 0 && (event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) arrivals.gone.emplace_back(event->name);
    }
    // A read that left room for another event took all there were.
    if (static_cast<std::size_t>(n) < sizeof events - sizeof(inotify_event) - NAME_MAX - 1) return arrivals;
  }
}

void StopWatchingArrivals(ArrivalWatch& watch) {
  if (watch.fd >= 0) ReleaseWatchQueue(watch.fd);
  watch.fd = -1;
}

}  // namespace platform
