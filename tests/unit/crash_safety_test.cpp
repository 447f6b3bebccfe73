// A run over 1,000 messages killed with SIGKILL at file operations spread
// over the whole run, then a run to completion: no mail may be lost and no
// partial file may stand under a packet's name at any point. A kill between
// a packet's flush and its message's deletion packs that message twice; such
// duplicates are counted and printed, not failed.
//
// CI runs a sample of kill points; NETSHIP_LONG_TESTS=1 runs 200.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/test_support.h"

namespace {

constexpr int kRobot = 600, kRouted = 300, kRefused = 50, kBundles = 50;
constexpr int kKilledExitCode = 128 + 9;
constexpr int kTargetExistsExitCode = 136;

bool LongRun() {
  const char* flag = std::getenv("NETSHIP_LONG_TESTS");
  return flag != nullptr && std::string(flag) == "1";
}

}  // namespace

TEST(CrashSafety, KilledRunsLoseNoMail) {
  const ScratchInMemory inMemory;
  const std::vector<MailKind> kinds = MailMix(kRobot, kRouted, kRefused, kBundles);
  const long operations = OperationsOfAWholeRun(kinds);
  ASSERT_GT(operations, 20000);
  const std::vector<long> points = SpreadPoints(operations, LongRun() ? 200 : 20);

  int duplicates = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const bool deleteOff = k % 4 == 3;
    const std::string when = "killed at operation " + std::to_string(points[k]) + " of " +
                             std::to_string(operations) + (deleteOff ? ", DELETE:OFF" : "");
    SCOPED_TRACE(when);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kinds, deleteOff));

    const auto killed = RunProgram(dir.path(), "", {.fakeTime = {}, .faults = "kill:" + std::to_string(points[k]), .actions = {}});
    ASSERT_EQ(killed.exitCode, kKilledExitCode) << killed.output;
    const MailReport afterKill = CheckMailInvariant(before, deleteOff);
    EXPECT_TRUE(NoHarm(afterKill)) << "after the kill: " << Describe(afterKill);

    const auto again = RunProgram(dir.path(), "");
    const MailReport report = CheckMailInvariant(before, deleteOff);
    EXPECT_TRUE(NoHarm(report)) << "after the next run: " << Describe(report);
    // A bundle copy the kill left is finished or removed from the node's
    // record: it never stops the next run.
    EXPECT_NE(again.exitCode, kTargetExistsExitCode) << again.output;
    EXPECT_EQ(again.exitCode, 3) << again.output;
    // Every message is in a packet, or was refused and waits.
    EXPECT_EQ(report.kept, kRefused) << Describe(report);
    EXPECT_EQ(report.bundlesMoved, kBundles) << Describe(report);
    duplicates += report.duplicates;
  }
  std::printf("[ crash safety ] %zu kill points over %ld file operations: %d duplicates\n", points.size(), operations,
              duplicates);
}
