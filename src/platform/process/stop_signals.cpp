#include "platform/process/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <csignal>

namespace platform {

namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};
constexpr std::array<int, 2> kIgnoredSignals{SIGPIPE, SIGXFSZ};

static_assert(kStopSignals.size() + kIgnoredSignals.size() == kCaughtSignals);

volatile std::sig_atomic_t stopSignal = 0;

void NoteStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

}  // namespace

CaughtStopSignals CatchStopSignals() {
  stopSignal = 0;
  CaughtStopSignals caught;
  struct sigaction stop {};
  stop.sa_handler = NoteStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;  // file and screen writes go on where they were
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  std::size_t slot = 0;
  for (int signal : kStopSignals) ::sigaction(signal, &stop, &caught.previous[slot++]);
  for (int signal : kIgnoredSignals) ::sigaction(signal, &ignore, &caught.previous[slot++]);
  return caught;
}

void ReleaseStopSignals(const CaughtStopSignals& caught) {
  std::size_t slot = 0;
  for (int signal : kStopSignals) ::sigaction(signal, &caught.previous[slot++], nullptr);
  for (int signal : kIgnoredSignals) ::sigaction(signal, &caught.previous[slot++], nullptr);
}

void ForgetStopSignal() { stopSignal = 0; }

int StopSignal() { return stopSignal; }

void PauseUnlessStopped(std::chrono::milliseconds pause) {
  // Blocked while the flag is looked at and let through only inside the
  // wait itself, so that no signal falls between the look and the wait.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : kStopSignals) sigaddset(&stops, signal);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  if (stopSignal == 0) {
    const auto ms = pause.count();
    const timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    ::ppoll(nullptr, 0, &wait, &before);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace platform
