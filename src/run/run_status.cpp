/*
 * Bundles count 1 and packets 2, so both in either order give 3 and repeats change nothing.
 */
#include "run/run_status.h"

std::int16_t runStatus = -1;

void RaiseStatusForPacket() {
  if (runStatus == 1) runStatus = 3;
  if (runStatus < 1) runStatus = 2;
}

void RaiseStatusForBundle() {
  if (runStatus < 1) runStatus = 1;
  if (runStatus == 2) runStatus = 3;
}

// A status still at -1 exits as 0.
int ExitCodeFor(std::int16_t status) { return (status >= 1 && status <= 3) ? status : 0; }
