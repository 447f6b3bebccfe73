/*
 * Between CatchStopSignals and ReleaseStopSignals, turns stop signals into a flag that StopSignal
 * reads and has two others ignored. The dispositions found at the catch wait in one array, saved
 * and put back in the same slot order.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <array>
#include <csignal>

namespace platform {

namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};
constexpr std::array<int, 2> kIgnoredSignals{SIGPIPE, SIGXFSZ};

volatile std::sig_atomic_t stopSignal = 0;
std::array<struct sigaction, kStopSignals.size() + kIgnoredSignals.size()> previous{};
bool caught = false;

// Keeps the first signal: SIGINT after SIGTERM leaves SIGTERM in the flag.
void NoteStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

}  // namespace

void CatchStopSignals() {
  stopSignal = 0;
  // Caught twice, the array would hold our own handlers, and the release would put those back.
  if (caught) return;
  struct sigaction stop {};
  stop.sa_handler = NoteStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;  // file and screen writes go on where they were
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  std::size_t slot = 0;
  for (int signal : kStopSignals) ::sigaction(signal, &stop, &previous[slot++]);
  for (int signal : kIgnoredSignals) ::sigaction(signal, &ignore, &previous[slot++]);
  caught = true;
}

void ReleaseStopSignals() {
  if (!caught) return;
  std::size_t slot = 0;
  for (int signal : kStopSignals) ::sigaction(signal, &previous[slot++], nullptr);
  for (int signal : kIgnoredSignals) ::sigaction(signal, &previous[slot++], nullptr);
  caught = false;
}

int StopSignal() { return stopSignal; }

}  // namespace platform
