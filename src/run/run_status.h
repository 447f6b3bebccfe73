// What the run did, as the batch learns it from the exit code.
#pragma once

#include <cstdint>

// The run tally's status: -1 nothing done; 1 bundles moved; 2 packets
// written; 3 both.
void RaiseStatusForPacket();  // 1 -> 3, below 1 -> 2
void RaiseStatusForBundle();  // below 1 -> 1, 2 -> 3

int ExitCodeFor(std::int16_t status);

// --strict: the exit code a service's status shows, so that a sysop reads
// at a glance whether anything is wrong and where to look, in the codes of
// sysexits.h. 0 for a run that met no failure, whatever it did (its summary
// line says what).
constexpr int kStrictCannotCreate = 73;  // EX_CANTCREAT: a bundle's target existed
constexpr int kStrictFileFailure = 74;   // EX_IOERR: a file failed (a message, a packet, a bundle, a listing, the log)
constexpr int kStrictTryLater = 75;      // EX_TEMPFAIL: another program held what waits (the mailer, NETMAIL)
constexpr int kStrictConfiguration = 78;  // EX_CONFIG: the configuration is faulted, or ends the run at start-up

// Where a run ended that ended with 255.
enum class RunStage {
  Configuration,  // reading and judging the configuration, taking OUTBOUND's owner
  Log,            // opening the log and writing its head
  Mail,           // the rest
};

// The strict code for a run's exit code (0 to 3, 136, 128 + a signal, 255),
// what it met and where it ended. A stop by a signal stays 128 + the signal:
// the message in hand finished, it is no failure.
int StrictExitCode(int exitCode, long failures, long heldByOthers, RunStage stage);
