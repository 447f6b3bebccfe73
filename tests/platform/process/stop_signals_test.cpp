// Polite stops: SIGTERM, SIGINT and SIGHUP finish the message in hand and
// stop the run before the next one with 128 + the signal; SIGPIPE and
// SIGXFSZ cannot end a run. Every stop keeps the mail whole and packs
// nothing twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/test_support.h"

namespace {

constexpr int kRobot = 600, kRouted = 300, kRefused = 50, kBundles = 50;

std::string StopLine(int signal) {
  return "Stopped By Signal " + std::to_string(signal) + " - Messages Left Wait For A Later Run";
}

// The next run completes what a stopped one left, and packs nothing again.
void ExpectTheNextRunCompletes(const ScratchDir& dir, const MailSnapshot& before, int refused) {
  RunProgram(dir.path(), "");
  const MailReport done = CheckMailInvariant(before);
  EXPECT_TRUE(NoHarm(done)) << "after the next run: " << Describe(done);
  EXPECT_EQ(done.duplicates, 0) << Describe(done);
  EXPECT_EQ(done.kept, refused) << Describe(done);
}

}  // namespace

// In process, so that the signal arrives exactly at a chosen operation.
TEST(PoliteStop, EachStopSignalFinishesTheMessageInHand) {
  struct Case {
    int signal;
    platform::FileOp op;
    int nth;
    const char* pathPart;
    bool startUp;  // before any message is touched
  };
  const std::vector<MailKind> kinds = MailMix(6, 3, 1, 2);
  // The configuration's open; a message's delete; a packet's naming; a
  // bundle's copy.
  for (const Case& c : {Case{SIGTERM, platform::FileOp::Open, 1, "", true},
                        Case{SIGINT, platform::FileOp::Delete, 3, "", false},
                        Case{SIGHUP, platform::FileOp::Rename, 5, "", false},
                        Case{SIGTERM, platform::FileOp::Read, 1, "PACKETS", false}}) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " at call " + std::to_string(c.nth));
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kinds));
    platform::ActAtOperation(c.op, c.nth, [&] { std::raise(c.signal); }, c.pathPart);
    EXPECT_EQ(RunInProcess(dir.path(), ""), 128 + c.signal);
    const std::vector<std::string> lines = ReportLines(dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), StopLine(c.signal));
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.duplicates, 0) << Describe(report);
    if (c.startUp) {
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_EQ(report.kept, static_cast<int>(kinds.size())) << Describe(report);
    } else {
      // The message in hand went to its end: its last line is its own.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2].rfind("Killing Message -> ", 0), 0u) << lines[lines.size() - 2];
      EXPECT_GT(report.kept, 1) << "later messages wait: " << Describe(report);
    }
    ExpectTheNextRunCompletes(dir, before, 1);
  }
}

// SIGTERM from another process at operations spread over a whole run.
TEST(PoliteStop, TermAtManyPointsOfARunLosesNothingAndPacksNothingTwice) {
  const ScratchInMemory inMemory;
  const std::vector<MailKind> kinds = MailMix(kRobot, kRouted, kRefused, kBundles);
  // The last operations close the log after the scan: a stop there ends nothing.
  const long operations = OperationsOfAWholeRun(kinds) - 10;
  ASSERT_GT(operations, 1000);
  int duplicates = 0;
  for (long point : SpreadPoints(operations, 12)) {
    SCOPED_TRACE("SIGTERM at operation " + std::to_string(point));
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kinds));
    const auto run = RunProgram(dir.path(), "", {.fakeTime = {}, .faults = {},
                                                 .actions = "any:" + std::to_string(point) + " kill -TERM $PPID"});
    EXPECT_EQ(run.exitCode, 143) << run.output.substr(run.output.size() > 400 ? run.output.size() - 400 : 0);
    const std::vector<std::string> lines = ReportLines(dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), StopLine(SIGTERM));
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.duplicates, 0) << Describe(report);
    EXPECT_EQ(report.workingFiles, 0) << Describe(report);
    duplicates += report.duplicates;
    ExpectTheNextRunCompletes(dir, before, kRefused);
  }
  std::printf("[ polite stop ] SIGTERM at 12 points of a run over %d messages: %d duplicates\n",
              kRobot + kRouted + kRefused + kBundles, duplicates);
}

// A stop while the run waits for another run's lock ends the wait at once;
// on a terminal the scrolling region, line wrap and colours are put back.
TEST(PoliteStop, AStopWhileWaitingForTheDirectoryTouchesNothing) {
  ScratchDir dir;
  const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(3, 2, 1, 1)));
  const auto run = RunShell("cd '" + dir.path() + "' && { flock -x NETMAIL sleep 3 & sleep 0.2; " +
                            "script -qec 'echo $$ >.pid; exec env NETSHIP_LOCK_WAIT_MS=20000 " + NETSHIP_FAULTY_BINARY +
                            "' /dev/null & sleep 0.5; kill -HUP $(cat .pid); wait $!; echo \"exit $?\"; }");
  EXPECT_NE(run.output.find("exit 129"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\x1b[0m\x1b[r\x1b[?7h"), std::string::npos) << "terminal restored";
  EXPECT_EQ(ReportLines(dir), std::vector<std::string>{StopLine(SIGHUP)});
  const MailReport report = CheckMailInvariant(before);
  EXPECT_EQ(report.kept, 7) << Describe(report);
}

// The screen's reader goes away: the run does its whole work all the same.
TEST(PoliteStop, AClosedScreenPipeDoesNotEndTheRun) {
  ScratchDir dir;
  const std::vector<MailKind> kinds = MailMix(600, 300, 50, 50);
  const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kinds));
  const auto run = RunShell("cd '" + dir.path() + "' && ( " + NETSHIP_BINARY +
                            "; echo \"exit $?\" >.exit ) | head -1 >/dev/null; cat .exit");
  EXPECT_NE(run.output.find("exit 3"), std::string::npos) << run.output;
  const MailReport report = CheckMailInvariant(before);
  EXPECT_TRUE(NoHarm(report)) << Describe(report);
  EXPECT_EQ(report.kept, 50) << Describe(report);
}

// A packet that meets the file-size limit fails like a full disk: reported,
// removed, its message left for a later run.
TEST(PoliteStop, TheFileSizeLimitFailsAWriteLikeAFullDisk) {
  ScratchDir dir;
  const MailDirs dirs = WriteMailSystem(dir, MailMix(2, 1, 0, 0));
  TestMessage big;
  big.body = std::string(20000, 'x') + "\r";
  dir.write("NETMAIL/" + MessageName(1), StoredMessageBytes(big));
  const MailSnapshot before = TakeMailSnapshot(dirs);
  const auto run = RunShell("cd '" + dir.path() + "' && ulimit -f 10 && " + NETSHIP_BINARY +
                            " >/dev/null; echo \"exit $?\"");
  EXPECT_NE(run.output.find("exit 2"), std::string::npos) << run.output;
  const std::vector<std::string> lines = ReportLines(dir);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Error Detected =  61  in Main Module"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: Disk full"), lines.end());
  const MailReport report = CheckMailInvariant(before);
  EXPECT_TRUE(NoHarm(report)) << Describe(report);
  EXPECT_EQ(report.kept, 1) << "the big message waits: " << Describe(report);
  EXPECT_EQ(report.workingFiles, 0) << Describe(report);
  for (const std::string& name : dir.list("OUT")) EXPECT_EQ(name.find(".netship-"), std::string::npos) << name;
}
