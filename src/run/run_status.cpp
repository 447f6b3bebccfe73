#include "run/run_status.h"

#include "output/operator_lines.h"

void RaiseStatusForPacket() {
  std::int16_t& status = runTally.status;
  if (status == 1) status = 3;
  if (status < 1) status = 2;
}

void RaiseStatusForBundle() {
  std::int16_t& status = runTally.status;
  if (status < 1) status = 1;
  if (status == 2) status = 3;
}

int ExitCodeFor(std::int16_t status) { return (status >= 1 && status <= 3) ? status : 0; }
