// The node's record through whole runs: runs in one frozen second with a
// mailer taking the packets in between never give a name twice, runs far
// apart keep the sequence as it always was, and a record cut, damaged or of
// another OUTBOUND is reported and set aside while the mail goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kClock = "2026-06-15 09:30:00";
// 1,000,000 seconds on: the same six digits seed the names again.
constexpr const char* kClockFarOn = "2026-06-26 23:16:40";
constexpr const char* kRecord = "OUT/.netship-record";

std::vector<std::string> Packets(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& name : dir.list("OUT")) {
    if (name.rfind("NS", 0) == 0) names.push_back(name);
  }
  return names;
}

// The mailer beside us: sends what waits, and deletes it as sent; says
// which packets it took.
std::vector<std::string> MailerTakesPackets(const ScratchDir& dir) {
  const std::vector<std::string> taken = Packets(dir);
  for (const auto& name : dir.list("OUT")) {
    if (name.front() != '.') fs::remove(dir.pathOf("OUT/" + name));
  }
  return taken;
}

std::vector<std::string> SetAside(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.pathOf("OUT"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".netship-record-", 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(NodeRecord, NoNameIsGivenTwiceWithinADay) {
  ScratchDir dir;
  const std::vector<MailKind> kinds = MailMix(3, 2, 0, 0);
  WriteMailSystem(dir, kinds);
  ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}}).exitCode, 2);
  const std::vector<std::string> first = MailerTakesPackets(dir);
  ASSERT_EQ(first.size(), kinds.size());

  // The same second again, the same seed: the names go on after the first
  // run's, none reused though outbound is empty.
  WriteMailSystem(dir, kinds);
  ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}}).exitCode, 2);
  const std::vector<std::string> second = MailerTakesPackets(dir);
  ASSERT_EQ(second.size(), kinds.size());
  const std::set<std::string> all(first.begin(), first.end());
  for (const auto& name : second) EXPECT_EQ(all.count(name), 0u) << name << " given twice";
  EXPECT_EQ(first.front(), "NS983001.PKT");
  EXPECT_EQ(second.front(), "NS983006.PKT");

  // Eleven days on the same digits come round: the old names are forgotten
  // and the sequence is the one every run had before.
  WriteMailSystem(dir, kinds);
  ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = kClockFarOn, .faults = {}, .actions = {}}).exitCode, 2);
  EXPECT_EQ(Packets(dir), first);
}

TEST(NodeRecord, ARecordNotToTrustIsSetAsideAndTheMailGoesOn) {
  struct Case {
    const char* what;
    void (*spoil)(const ScratchDir& dir);
    const char* line;     // reported by the next run
    bool namesRemembered; // the first run's names still held
  };
  const Case cases[] = {
      {"cut in its last entry",
       [](const ScratchDir& dir) { dir.write(kRecord, dir.read(kRecord) + "N 4506"); },
       "Node Record Cut Short, Its Last Entry Dropped -> OUT\\.netship-record", true},
      {"damaged",
       [](const ScratchDir& dir) {
         std::string bytes = dir.read(kRecord);
         bytes[bytes.size() - 3] ^= 1;
         dir.write(kRecord, bytes);
       },
       "Node Record Damaged, Set Aside As -> OUT\\.netship-record-", false},
      {"not a record at all", [](const ScratchDir& dir) { dir.write(kRecord, std::string(3000, '\0')); },
       "Node Record Damaged, Set Aside As -> OUT\\.netship-record-", false},
      {"of another OUTBOUND",
       [](const ScratchDir& dir) {
         ScratchDir other;
         WriteMailSystem(other, {MailKind::Robot});
         RunProgram(other.path(), "");
         dir.write(kRecord, other.read(kRecord));
       },
       "Node Record Of Another OUTBOUND, Set Aside As -> OUT\\.netship-record-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::vector<MailKind> kinds = MailMix(2, 1, 1, 1);
    WriteMailSystem(dir, kinds);
    ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}}).exitCode, 3);
    const std::vector<std::string> first = MailerTakesPackets(dir);
    c.spoil(dir);

    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kinds));
    const ProcessResult again = RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}});
    EXPECT_EQ(again.exitCode, 3) << again.output;
    EXPECT_NE(dir.read("NETSHIP.LOG").find(c.line), std::string::npos) << dir.read("NETSHIP.LOG");
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.kept, 1) << Describe(report);
    EXPECT_EQ(SetAside(dir).size(), c.namesRemembered ? 0u : 1u);
    // A fresh record stands, and it is read whole by the next run.
    EXPECT_TRUE(dir.exists(kRecord));
    const std::vector<std::string> second = Packets(dir);
    EXPECT_EQ(second.front() == first.front(), !c.namesRemembered) << second.front();
  }
}

// A run killed between a bundle's copy and the end of its step: the next run
// finishes it from the record (the bundle emptied: its message killed) or
// removes the copy (the bundle whole: moved again), never stopping at it.
TEST(NodeRecord, ABundleStepCutShortIsFinishedOrUndoneByTheNextRun) {
  struct Case {
    const char* what;
    const char* killAt;  // the second actor kills the run just before this operation
    const char* line;
    int exitCode;  // a bundle finished was moved by the run before
  };
  const Case cases[] = {
      {"before the emptying", "create:1:PACKETS/B", "Removing Bundle Copy Of An Interrupted Run -> OUT\\B0000000.MO0",
       3},
      {"before the message's kill", "delete:1:NETMAIL/1.MSG",
       "Finishing Bundle Of An Interrupted Run -> OUT\\B0000000.MO0", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, {MailKind::Bundle, MailKind::Robot}));
    const ProcessResult killed =
        RunProgram(dir.path(), "", {.fakeTime = {}, .faults = {}, .actions = std::string(c.killAt) + " kill -9 $PPID"});
    ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;
    ASSERT_TRUE(dir.exists("OUT/B0000000.MO0"));

    const ProcessResult again = RunProgram(dir.path(), "");
    EXPECT_EQ(again.exitCode, c.exitCode) << again.output;
    EXPECT_NE(dir.read("NETSHIP.LOG").find(c.line), std::string::npos) << again.output;
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.bundlesMoved, 1) << Describe(report);
    EXPECT_EQ(report.packedOnce + report.announcementsDone, 2) << Describe(report);
  }
}

// A run killed in a group's steps, once they are in the record: the next run
// names the packets still under their working names and disposes of the
// messages of every packet named, each message in exactly one packet.
TEST(NodeRecord, AGroupCutShortIsFinishedByTheNextRun) {
  struct Case {
    const char* what;
    const char* killAt;
    bool deleteOff;
    const char* line;
  };
  const Case cases[] = {
      {"before the first packet is named", "rename:1:.PKT", false, "Naming Packet Of An Interrupted Run -> OUT\\NS"},
      {"before the first message is killed", "delete:1:NETMAIL", false,
       "Killing Message Of An Interrupted Run -> NETMAIL/1.MSG"},
      {"before the first mark", "write:1:NETMAIL", true, "Marking Message Of An Interrupted Run as SENT -> NETMAIL/1.MSG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(6, 4, 0, 0), c.deleteOff));
    const ProcessResult killed =
        RunProgram(dir.path(), "", {.fakeTime = {}, .faults = {}, .actions = std::string(c.killAt) + " kill -9 $PPID"});
    ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;

    const ProcessResult again = RunProgram(dir.path(), "");
    EXPECT_EQ(again.exitCode, 0) << again.output;  // nothing left to pack
    EXPECT_NE(dir.read("NETSHIP.LOG").find(c.line), std::string::npos) << again.output;
    const MailReport report = CheckMailInvariant(before, c.deleteOff);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.packedOnce, 10) << Describe(report);
    EXPECT_EQ(report.duplicates, 0) << Describe(report);
    EXPECT_EQ(report.workingFiles, 0) << Describe(report);
  }
}

// Each message of a group holds itself and its packet open: under a low
// limit of open files the groups are smaller, and every message is packed.
TEST(NodeRecord, ALowLimitOfOpenFilesMakesTheGroupsSmaller) {
  ScratchDir dir;
  const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(180, 120, 0, 0)));
  const ProcessResult run =
      RunShell("cd '" + dir.path() + "' && ulimit -n 80 && " + NETSHIP_BINARY + " >/dev/null 2>&1; echo $?");
  EXPECT_EQ(run.output, "2\n");
  const MailReport report = CheckMailInvariant(before);
  EXPECT_TRUE(NoHarm(report)) << Describe(report);
  EXPECT_EQ(report.packedOnce, 300) << Describe(report);
  EXPECT_EQ(report.duplicates, 0) << Describe(report);
}
