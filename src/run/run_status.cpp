#include "run/run_status.h"

#include "errors/error_trap.h"

std::int16_t runStatus = -1;

void RaiseStatusForPacket() {
  if (runStatus == 1) runStatus = 3;
  if (runStatus < 1) runStatus = 2;
}

void RaiseStatusForBundle() {
  if (runStatus < 1) runStatus = 1;
  if (runStatus == 2) runStatus = 3;
}

int ExitCodeFor(std::int16_t status) { return (status >= 1 && status <= 3) ? status : 0; }

int StrictExitCode(int exitCode, long failures, long heldByOthers, RunStage stage) {
  if (exitCode == kRunEndedExitCode) return stage == RunStage::Configuration ? kStrictConfiguration : kStrictFileFailure;
  if (exitCode == kTargetExistsExitCode) return kStrictCannotCreate;
  if (failures > 0) return kStrictFileFailure;
  if (exitCode > 128) return exitCode;
  return heldByOthers > 0 ? kStrictTryLater : 0;
}
