// The program with its fault-injection seam armed from NETSHIP_FAULTS and
// its second actor from NETSHIP_ACTIONS (and the run lock's wait from
// NETSHIP_LOCK_WAIT_MS), for tests that need a separate
// process (a frozen clock, a kill, another program acting mid-run).
#include <cstdio>
#include <cstdlib>

#include "platform/fault_seam.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  if (const char* plan = std::getenv("NETSHIP_FAULTS")) {
    if (!platform::ArmFaultPlan(plan)) {
      std::fprintf(stderr, "unreadable NETSHIP_FAULTS: %s\n", plan);
      return 99;
    }
  }
  if (const char* plan = std::getenv("NETSHIP_ACTIONS")) {
    if (!platform::ArmActionPlan(plan)) {
      std::fprintf(stderr, "unreadable NETSHIP_ACTIONS: %s\n", plan);
      return 99;
    }
  }
  // Tests of a busy NetMail directory need not wait the program's minute.
  if (const char* wait = std::getenv("NETSHIP_LOCK_WAIT_MS")) platform::SetWait(platform::Wait::RunLockMilliseconds, std::atol(wait));
  return RunCommandLine(ReadCommandLine(argc, argv));
}
