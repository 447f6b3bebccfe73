// The run-wide error trap: every failing step is reported on the screen and
// in the log, and the run goes on with the step after it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error_codes.h"

// The exit codes of a run that ends before its mail is done: a failure
// during an error report, a configuration or setting that cannot be run
// (255); a bundle's target that exists (136).
constexpr int kRunEndedExitCode = 255;
constexpr int kTargetExistsExitCode = 136;

// Thrown to end the run at once with this exit code: 255, or a clock outside
// the calendar's range (0). Every file is closed as it unwinds.
struct RunStopped {
  int exitCode;
};

// Arms the trap for a new run: idle, and the platform's failures handed to
// it.
void ArmErrorTrap();

// Handles one failure: reports it, or ends the run with 255 when a report
// is already being made.
void ErrorTrap(ErrorCode code);

void ErrorReport(const std::string& contextName);
void ShowErrorText();
