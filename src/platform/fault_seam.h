// The one seam through which tests make a chosen file operation fail, and
// the switches only tests turn. It is compiled into the test programs'
// build of the library alone (NETSHIP_FAULT_SEAM); in the installed program
// every operation goes straight to the system and every switch is the
// constant it is built with, so neither costs a call.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace platform {

enum class FileOp {
  Open,      // opening an existing file, or for appending
  Create,    // creating or emptying a file
  Length,
  Lock,
  Unlock,
  Read,
  Write,
  Close,
  Flush,     // fsync of a file or a directory
  Delete,
  GetDate,
  SetDate,
  List,      // directory listing
  Attributes,
  Rename,    // giving a new file its final name
};

// How a copy inside the system behaves: as it comes (the program's only
// way), refused as where the system cannot copy between the two files, or
// each cut short after half its size, as some file systems do.
enum class SystemCopy { AsItComes, Refused, CutShort };

// How a batch of closes is made (side_by_side.h): the best the system
// offers (the program's only way), or as where it offers no ring, or no
// threads either.
enum class SideBySide { Best, Threads, InTurn };

// Waits a test may shorten.
enum class Wait {
  RunLockMilliseconds,     // for another run to finish
  BusyFlagTries,           // for the mailer's busy flag: tries
  BusyFlagPauseMilliseconds,  // and the pause between them
};

#ifndef NETSHIP_FAULT_SEAM

constexpr int TakeFault(FileOp, std::string_view = {}) { return 0; }
constexpr SystemCopy SystemCopyAsSet() { return SystemCopy::AsItComes; }
constexpr SideBySide SideBySideAsSet() { return SideBySide::Best; }
constexpr long WaitAsSet(Wait, long asBuilt) { return asBuilt; }

#else

// The n-th call (from 1) of op from now on fails with err instead of
// reaching the system. With a path part, only calls on host paths that
// contain it count. Several faults may be armed at once.
void InjectFault(FileOp op, int nthCall, int err, std::string_view pathPart = {});

// At the n-th file operation of any kind the process kills itself with
// SIGKILL, as a crash would end it.
void KillAtOperation(long nthOperation);

// A second actor for race tests: just before the n-th call (from 1) of op
// reaches the system, the action runs, as another program acting at that
// moment would. With a path part, only calls on host paths that contain it
// count. Every kind of operation counts when op is empty.
void ActAtOperation(std::optional<FileOp> op, int nthCall, std::function<void()> action,
                    std::string_view pathPart = {});

// Reads an action plan: lines "op:n[:pathpart] command" ("any" for every
// kind of operation), the command run by /bin/sh and waited for, as the
// fault-injection test program takes it from NETSHIP_ACTIONS. Returns false
// for a plan it cannot read.
bool ArmActionPlan(std::string_view plan);

// Disarms faults, kills and actions.
void ClearFaults();

// File operations taken since the process started (ClearFaults leaves the
// count alone), so that a test can spread kill points over a whole run.
long OperationsTaken();

// Called by every file operation before it reaches the system: 0 to go on,
// otherwise the errno to fail with.
int TakeFault(FileOp op, std::string_view hostPath = {});

// Reads a fault plan "op:n:errno[:pathpart][,...]" and "kill:n" entries, as
// the fault-injection test program takes it from its environment. Returns
// false for a plan it cannot read.
bool ArmFaultPlan(std::string_view plan);

// The switches: as a test set them, otherwise as built. A negative wait
// is the built one again.
SystemCopy SystemCopyAsSet();
void SetSystemCopy(SystemCopy way);
SideBySide SideBySideAsSet();
void SetSideBySide(SideBySide way);
long WaitAsSet(Wait wait, long asBuilt);
void SetWait(Wait wait, long value);

#endif  // NETSHIP_FAULT_SEAM

}  // namespace platform
