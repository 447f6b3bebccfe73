// Polite stops: SIGTERM, SIGINT and SIGHUP only set a flag, which the scan
// looks at between messages, so the message in hand is always finished.
// SIGPIPE and SIGXFSZ are ignored: a closed screen pipe is no failure, and
// a write past the file-size limit fails with EFBIG like any other write.
#pragma once

#include <signal.h>

#include <array>
#include <chrono>
#include <cstddef>

namespace platform {

// The dispositions the handlers replaced, of the three stop signals and the
// two ignored ones: held by the run that caught them, so that nothing of a
// run's signals outlives it in the process.
inline constexpr std::size_t kCaughtSignals = 5;
struct CaughtStopSignals {
  std::array<struct sigaction, kCaughtSignals> previous{};
};

// Installs the handlers for the time of a run and clears the flag.
CaughtStopSignals CatchStopSignals();
// Puts back what was there before CatchStopSignals.
void ReleaseStopSignals(const CaughtStopSignals& caught);
// A new run: no stop signal received yet.
void ForgetStopSignal();

// The first stop signal received since CatchStopSignals, or 0.
int StopSignal();

// Sleeps for the pause, or less: a stop signal that arrives before or
// during it ends it at once.
void PauseUnlessStopped(std::chrono::milliseconds pause);

}  // namespace platform
