// Runs that meet other processes over the same mail: two runs started
// together, and a run while another program holds locks on some messages.
// No message may be lost and no packet overwritten; a message both runs read
// before either disposed of it is packed twice, and those duplicates are
// counted and printed, not failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/other_process_lock.h"
#include "support/test_support.h"

namespace {

constexpr int kRobot = 180, kRouted = 90, kRefused = 15, kBundles = 15;
// Both runs start in this second, as two batches started together would, so
// they seed the same packet names.
constexpr const char* kStartTime = "2026-02-01 12:00:00";

struct WaitingPacket {
  std::string name, bytes;
};

// The packet a run started at kStartTime writes first, from a mail system of
// its own: a packet of an earlier run still waiting under that name.
WaitingPacket FirstPacketOfTheSecond() {
  ScratchDir side;
  WriteMailSystem(side, {MailKind::Robot});
  RunProgram(side.path(), "", {.fakeTime = kStartTime, .faults = {}, .actions = {}});
  const auto names = side.list("OUT");
  if (names.size() != 1) return {};
  return {names[0], side.read("OUT/" + names[0])};
}

// Both runs are started before either is waited for; their exit codes as
// "first second".
std::string RunTwoTogether(const std::string& dir) {
  const std::string run = std::string("NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0 faketime -f '") +
                          kStartTime + "' " + NETSHIP_BINARY + " >/dev/null 2>&1";
  const auto both = RunShell("cd '" + dir + "' && { " + run + " & a=$!; " + run + " & b=$!; wait $a; ea=$?; wait $b; " +
                             "echo \"$ea $?\"; }");
  return both.output.substr(0, both.output.find('\n'));
}

}  // namespace

TEST(ConcurrentRuns, TwoRunsTogetherLoseNothingAndOverwriteNothing) {
  const std::vector<MailKind> kinds = MailMix(kRobot, kRouted, kRefused, kBundles);
  const WaitingPacket waiting = FirstPacketOfTheSecond();
  ASSERT_FALSE(waiting.name.empty());
  int duplicates = 0;
  std::string perRound, exitCodes;
  for (const bool deleteOff : {false, false, false, true, true}) {
    SCOPED_TRACE(deleteOff ? "DELETE:OFF" : "DELETE:ON");
    ScratchDir dir;
    const MailDirs dirs = WriteMailSystem(dir, kinds, deleteOff);
    dir.write("OUT/" + waiting.name, waiting.bytes);
    const MailSnapshot before = TakeMailSnapshot(dirs);
    const std::string codes = RunTwoTogether(dir.path());
    exitCodes += (exitCodes.empty() ? "" : ", ") + codes;
    std::istringstream read(codes);
    int first = -1, second = -1;
    read >> first >> second;
    for (int code : {first, second}) EXPECT_TRUE((code >= 0 && code <= 3) || code == 136) << codes;

    const MailReport report = CheckMailInvariant(before, deleteOff);
    EXPECT_TRUE(NoHarm(report)) << "after two runs together: " << Describe(report);
    duplicates += report.duplicates;
    perRound += (perRound.empty() ? "" : ", ") + std::to_string(report.duplicates);

    // What either run left undone is done by the next one.
    RunProgram(dir.path(), "");
    const MailReport done = CheckMailInvariant(before, deleteOff);
    EXPECT_TRUE(NoHarm(done)) << "after the next run: " << Describe(done);
    EXPECT_EQ(done.kept, kRefused) << "only the refused messages wait: " << Describe(done);
  }
  std::printf("[ concurrent runs ] two runs together over %d messages, 5 rounds: %d duplicates (%s); exit codes %s\n",
              kRobot + kRouted + kRefused + kBundles, duplicates, perRound.c_str(), exitCodes.c_str());
}

TEST(ConcurrentRuns, MessagesLockedByAnotherProgramWaitForALaterRun) {
  const std::vector<MailKind> kinds = MailMix(24, 12, 2, 2);
  ScratchDir dir;
  const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kinds));
  // Every fifth message and a bundle announcement.
  std::vector<std::size_t> numbers;
  for (std::size_t n = 0; n < kinds.size(); n += 5) numbers.push_back(n);
  const std::size_t bundle = std::find(kinds.begin(), kinds.end(), MailKind::Bundle) - kinds.begin();
  if (bundle % 5 != 0) numbers.push_back(bundle);
  std::vector<std::unique_ptr<OtherProcessLock>> locks;
  std::vector<std::string> locked;
  int waitingNow = 0;
  for (std::size_t n = 0; n < kinds.size(); ++n) waitingNow += kinds[n] == MailKind::Refused;
  for (std::size_t n : numbers) {
    waitingNow += kinds[n] != MailKind::Refused;
    locked.push_back(MessageName(n));
    locks.push_back(std::make_unique<OtherProcessLock>(dir.pathOf("NETMAIL/" + locked.back())));
    ASSERT_TRUE(locks.back()->holding()) << locked.back();
  }

  const auto run = RunProgram(dir.path(), "");
  EXPECT_EQ(run.exitCode, 3) << run.output;
  const MailReport report = CheckMailInvariant(before);
  EXPECT_TRUE(NoHarm(report)) << "while locked: " << Describe(report);
  EXPECT_EQ(report.duplicates, 0);
  for (const std::string& name : locked) {
    EXPECT_EQ(dir.read("NETMAIL/" + name), before.messages.at(name)) << name << " is left as it was";
  }
  EXPECT_EQ(report.kept, waitingNow) << Describe(report);
  EXPECT_EQ(report.bundlesWaiting, 1);

  locks.clear();
  EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 3);
  const MailReport later = CheckMailInvariant(before);
  EXPECT_TRUE(NoHarm(later)) << "once released: " << Describe(later);
  EXPECT_EQ(later.kept, 2) << "only the refused messages wait: " << Describe(later);
  EXPECT_EQ(later.duplicates, 0);
}
