/*
 * Merges what a run did into runTally.status, whichever of packet or bundle comes first, and turns
 * the result into a plain or strict exit code.
 */
#include "run/run_status.h"

#include "errors/error_trap.h"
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

int StrictExitCode(int exitCode, long failures, long heldByOthers, RunStage stage) {
  // 255 and 136 also exceed 128, so both are settled before the signal test below.
  if (exitCode == kRunEndedExitCode) return stage == RunStage::Configuration ? kStrictConfiguration : kStrictFileFailure;
  if (exitCode == kTargetExistsExitCode) return kStrictCannotCreate;
  if (failures > 0) return kStrictFileFailure;
  if (exitCode > 128) return exitCode;
  return heldByOthers > 0 ? kStrictTryLater : 0;
}
