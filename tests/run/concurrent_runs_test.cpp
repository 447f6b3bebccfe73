// Runs that meet other processes over the same mail: runs started together,
// a run that finds the NetMail directory held, and a run while another
// program holds locks on some messages. No message may be lost, no packet
// overwritten, and none packed twice: one run at a time works on a NetMail
// directory, the others wait for it.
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

constexpr int kRobot = 300, kRouted = 183, kRefused = 15, kBundles = 2;
// The runs start in this second, as batches started together would, so
// they seed the same packet names.
constexpr const char* kStartTime = "2026-02-01 12:00:00";

struct WaitingPacket {
  std::string name, bytes;
};

// The packet a run started at kStartTime writes first, from a mail system of
// its own: a packet of an earlier run still waiting under that name. Its
// message is a robot one where the mail of the test has a refused one, so
// that it is no copy of a message there.
WaitingPacket FirstPacketOfTheSecond(const std::vector<MailKind>& kinds) {
  ScratchDir side;
  const auto refused = std::find(kinds.begin(), kinds.end(), MailKind::Refused) - kinds.begin();
  std::vector<MailKind> sideKinds(static_cast<std::size_t>(refused), MailKind::Refused);
  sideKinds.push_back(MailKind::Robot);
  WriteMailSystem(side, sideKinds);
  RunProgram(side.path(), "", {.fakeTime = kStartTime, .faults = {}, .actions = {}});
  const auto names = side.list("OUT");
  if (names.size() != 1) return {};
  return {names[0], side.read("OUT/" + names[0])};
}

// Every run is started before any is waited for; their exit codes, sorted.
std::vector<int> RunTogether(const std::string& dir, int runs) {
  const std::string run = std::string("NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0 faketime -f '") +
                          kStartTime + "' " + NETSHIP_BINARY + " >/dev/null 2>&1";
  std::string script = "cd '" + dir + "' && { ";
  for (int n = 0; n < runs; ++n) script += run + " & p" + std::to_string(n) + "=$!; ";
  for (int n = 0; n < runs; ++n) script += "wait $p" + std::to_string(n) + "; echo $?; ";
  const auto all = RunShell(script + "}");
  std::vector<int> codes;
  std::istringstream read(all.output);
  for (int code = 0; read >> code;) codes.push_back(code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string Joined(const std::vector<int>& codes) {
  std::string text;
  for (int code : codes) text += (text.empty() ? "" : " ") + std::to_string(code);
  return text;
}

}  // namespace

TEST(ConcurrentRuns, RunsStartedTogetherPackEveryMessageOnce) {
  const std::vector<MailKind> kinds = MailMix(kRobot, kRouted, kRefused, kBundles);
  const WaitingPacket waiting = FirstPacketOfTheSecond(kinds);
  ASSERT_FALSE(waiting.name.empty());
  struct Case {
    int runs;
    bool deleteOff;
  };
  int duplicates = 0;
  for (const Case& c : {Case{2, false}, Case{2, true}, Case{5, false}, Case{5, true}}) {
    SCOPED_TRACE(std::to_string(c.runs) + (c.deleteOff ? " runs, DELETE:OFF" : " runs"));
    ScratchDir dir;
    const MailDirs dirs = WriteMailSystem(dir, kinds, c.deleteOff);
    dir.write("OUT/" + waiting.name, waiting.bytes);
    const MailSnapshot before = TakeMailSnapshot(dirs);
    const std::vector<int> codes = RunTogether(dir.path(), c.runs);

    // One run does all the work; the others find it done once they have
    // the directory. None stops at a bundle the other moved.
    std::vector<int> expected(static_cast<std::size_t>(c.runs - 1), 0);
    expected.push_back(3);
    EXPECT_EQ(codes, expected) << Joined(codes);
    const MailReport report = CheckMailInvariant(before, c.deleteOff);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.duplicates, 0) << Describe(report);
    EXPECT_EQ(report.kept, kRefused) << "only the refused messages wait: " << Describe(report);
    EXPECT_EQ(report.bundlesMoved, kBundles) << Describe(report);
    duplicates += report.duplicates;
  }
  std::printf("[ concurrent runs ] 2 and 5 runs together over %d messages: %d duplicates\n",
              kRobot + kRouted + kRefused + kBundles, duplicates);
}

// Another run holds the directory (flock(1) here): a run waits for it and
// goes on once it is free, or ends after its wait with one line, exit 0 and
// nothing touched.
TEST(ConcurrentRuns, AHeldNetmailDirectoryIsWaitedFor) {
  struct Case {
    const char* what;
    const char* holdFor;  // seconds flock(1) keeps the directory
    int waitMs;           // the run's wait
    int exitCode;
    bool touched;
  };
  for (const Case& c : {Case{"freed during the wait", "0.5", 5000, 3, true},
                        Case{"held through the wait", "3", 300, 0, false}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(3, 2, 1, 1)));
    const auto run = RunShell("cd '" + dir.path() + "' && { flock -x NETMAIL sleep " + c.holdFor +
                              " & sleep 0.2; NETSHIP_LOCK_WAIT_MS=" + std::to_string(c.waitMs) + " " +
                              NETSHIP_FAULTY_BINARY + "; echo \"exit $?\"; wait; }");
    EXPECT_NE(run.output.find("exit " + std::to_string(c.exitCode)), std::string::npos) << run.output;
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.kept, c.touched ? 1 : 7) << Describe(report);
    const std::vector<std::string> lines = ReportLines(dir);
    if (c.touched) continue;
    EXPECT_EQ(lines, std::vector<std::string>{"Another Run Holds NETMAIL\\ - Nothing Done"});
    EXPECT_TRUE(dir.list("OUT").empty());
  }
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
