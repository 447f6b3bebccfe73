// Polite stops: SIGTERM, SIGINT and SIGHUP only set a flag, which the scan
// looks at between messages, so the message in hand is always finished.
// SIGPIPE and SIGXFSZ are ignored: a closed screen pipe is no failure, and
// a write past the file-size limit fails with EFBIG like any other write.
#pragma once

#include <chrono>

namespace platform {

// Installs the handlers for the time of a run and clears the flag.
void CatchStopSignals();
// Puts back what was there before CatchStopSignals.
void ReleaseStopSignals();

// The first stop signal received since CatchStopSignals, or 0.
int StopSignal();

// Sleeps for the pause, or less: a stop signal that arrives before or
// during it ends it at once.
void PauseUnlessStopped(std::chrono::milliseconds pause);

}  // namespace platform
