// A run over 1,000 messages killed with SIGKILL at file operations spread
// over the whole run (every step of its groups of packets, bundle copies,
// with and without BINKLEY:), then a run to completion: no mail may be lost
// and no partial file may stand under a packet's name at any point; after
// the second run every message is in exactly one packet, every packet and
// bundle copy is listed once, and no working file is left.
//
// CI runs a sample of kill points; NETSHIP_LONG_TESTS=1 runs 200.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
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

// How often each file of OUT is listed in the flow file, and files listed
// that are not in OUT.
std::map<std::string, int> TimesListed(const ScratchDir& dir) {
  std::map<std::string, int> listed;
  const std::string out = std::filesystem::canonical(dir.pathOf("OUT")).string() + "/";
  for (const auto& name : dir.list("OUT")) {
    if (name.front() != '.') listed[name] = 0;
  }
  if (!dir.exists("BINK/00fa0000.flo")) return listed;
  const std::string text = dir.read("BINK/00fa0000.flo");
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("^" + out, 0) == 0) ++listed[line.substr(1 + out.size())];
  }
  return listed;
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
    const bool binkley = k % 2 == 0;
    const std::string when = "killed at operation " + std::to_string(points[k]) + " of " +
                             std::to_string(operations) + (deleteOff ? ", DELETE:OFF" : "") +
                             (binkley ? ", BINKLEY:" : "");
    SCOPED_TRACE(when);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kinds, deleteOff));
    if (binkley) {
      dir.makeDir("BINK");
      AddSettings(dir, {"BINKLEY: BINK"});
    }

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
    EXPECT_EQ(report.duplicates, 0) << Describe(report);
    EXPECT_EQ(report.workingFiles, 0) << Describe(report);
    if (binkley) {
      for (const auto& [name, times] : TimesListed(dir)) EXPECT_EQ(times, 1) << name;
    }
    duplicates += report.duplicates;
  }
  std::printf("[ crash safety ] %zu kill points over %ld file operations: %d duplicates\n", points.size(), operations,
              duplicates);
}

// The log's disk full at every byte the run writes for one message: the run
// ends where its report fails, and whatever it had done, the next run packs
// the message into no second packet. The file-size limit stands in for the
// full disk: the log is filled to just short of it.
TEST(CrashSafety, TheLogDiskFullAtEveryByteLosesNothingAndPacksNothingTwice) {
  constexpr std::size_t kLimit = 128 * 512;  // "ulimit -f 128", in the shell's 512-byte blocks
  ScratchDir probe;
  WriteMailSystem(probe, {MailKind::Robot});
  RunProgram(probe.path(), "");
  const std::size_t logged = probe.read("NETSHIP.LOG").size();
  ASSERT_GT(logged, 300u);
  for (std::size_t room = 0; room <= logged; ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(logged) + " bytes");
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, {MailKind::Robot}));
    dir.write("NETSHIP.LOG", std::string(kLimit - room, '.'));
    RunShell("cd '" + dir.path() + "' && ulimit -f 128 && " + NETSHIP_BINARY + " >/dev/null 2>&1");
    ASSERT_LE(dir.read("NETSHIP.LOG").size(), kLimit);
    RunProgram(dir.path(), "");
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.packedOnce, 1) << Describe(report);
    EXPECT_EQ(report.duplicates, 0) << Describe(report);
  }
}

// The order of the flushes, read from the system calls of a run: every
// packet's bytes are flushed (with its group, by syncfs) before the first
// message is deleted; the record lets a group go only once a flush came
// after its deletes; and the NetMail directory is flushed after the last
// delete and before the run ends. A NETMAIL on another file system (tmpfs
// under the outbound's disk) is reached only by a flush of its own.
TEST(CrashSafety, FlushesComeBeforeTheDeletesTheyAnswerFor) {
  for (const bool netmailElsewhere : {false, true}) {
    SCOPED_TRACE(netmailElsewhere ? "NETMAIL on another file system" : "one file system");
    ScratchDir dir;
    WriteMailSystem(dir, MailMix(90, 60, 0, 0));
    std::unique_ptr<ScratchDir> elsewhere;
    if (netmailElsewhere) {
      struct stat shm {}, scratch {};
      if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &scratch) != 0 || shm.st_dev == scratch.st_dev) {
        continue;  // no second file system here
      }
      elsewhere = std::make_unique<ScratchDir>("/dev/shm");
      std::filesystem::copy(dir.pathOf("NETMAIL"), elsewhere->pathOf("NETMAIL"));
      std::filesystem::remove_all(dir.pathOf("NETMAIL"));
      std::filesystem::create_directory_symlink(elsewhere->pathOf("NETMAIL"), dir.pathOf("NETMAIL"));
    }
    // The leak checker of a sanitizer build cannot work under a tracer.
    const ProcessResult traced = RunShell("cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " +
                                          "trace -e trace=openat,write,writev,syncfs,fsync,unlinkat,renameat2 " +
                                          NETSHIP_BINARY + " >/dev/null 2>&1; echo $?");
    ASSERT_EQ(traced.output, "2\n");
    std::vector<std::string> calls;
    {
      const std::string text = dir.read("trace");
      std::size_t start = 0;
      while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        calls.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
      }
    }
    // The record's line that lets groups go: "G", or "G" and the steps kept.
    const std::regex groupDone(R"(^\d+ +write\(\d+, "G( \d+)? [0-9a-f]{8}\\n")");
    std::string netmailFd;
    std::size_t unflushedPackets = 0, unflushedDeletes = 0, deletes = 0, packets = 0, groupsDone = 0;
    for (const std::string& call : calls) {
      const auto returned = call.substr(call.rfind("= ") + 2);
      if (call.find("openat(AT_FDCWD, \"NETMAIL\"") != std::string::npos && netmailFd.empty()) {
        netmailFd = returned.substr(0, returned.find(' '));
      }
      if (call.find("writev(") != std::string::npos) ++unflushedPackets, ++packets;
      const bool netmailFlushed = !netmailFd.empty() && (call.find("fsync(" + netmailFd + ")") != std::string::npos ||
                                                         call.find("syncfs(" + netmailFd + ")") != std::string::npos);
      if (call.find("syncfs(") != std::string::npos) unflushedPackets = 0;
      if (netmailFlushed || (!netmailElsewhere && call.find("syncfs(") != std::string::npos)) unflushedDeletes = 0;
      if (call.find("unlinkat(") != std::string::npos && call.find(".MSG\"") != std::string::npos) {
        EXPECT_EQ(unflushedPackets, 0u) << call;
        ++deletes;
        ++unflushedDeletes;
      }
      if (std::regex_search(call, groupDone)) {
        EXPECT_EQ(unflushedDeletes, 0u) << "a group let go before its deletes were flushed: " << call;
        ++groupsDone;
      }
    }
    ASSERT_FALSE(netmailFd.empty());
    EXPECT_EQ(packets, 150u);
    EXPECT_EQ(deletes, 150u);
    EXPECT_GE(groupsDone, 1u);
    EXPECT_EQ(unflushedDeletes, 0u) << "the NetMail directory is not flushed after the last delete";
  }
}

// The order of a bundle's flushes, read from the system calls of a run whose
// first bundle writes the node's record afresh and whose second, after a
// group of packets, appends to it: the step is on disk in the record, name
// included, before the copy gets its name; the copy, data and name, before
// the bundle is emptied and before its message is killed.
TEST(CrashSafety, BundleStepsAreOnDiskBeforeTheCopyIsNamedAndTheBundleEmptied) {
  ScratchDir dir;
  WriteMailSystem(dir, {MailKind::Bundle, MailKind::Robot, MailKind::Bundle});
  const ProcessResult traced =
      RunShell("cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o trace -e " +
               "trace=write,copy_file_range,utimensat,fsync,fdatasync,syncfs,renameat,renameat2,ftruncate,unlinkat " +
               NETSHIP_BINARY + " >/dev/null 2>&1; echo $?");
  ASSERT_EQ(traced.output, "3\n");
  // The descriptor a call works on, as "13</path>".
  const auto fdOf = [](const std::string& call) {
    const std::size_t open = call.find('(') + 1;
    return call.substr(open, call.find('>', open) + 1 - open);
  };
  std::string recordFd, copyFd;
  bool recordUnflushed = false, copyUnflushed = false, nameUnflushed = false;
  int named = 0, emptied = 0, killed = 0;
  const std::string text = dir.read("trace");
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string call = text.substr(start, end - start);
    start = end + 1;
    const auto is = [&call](const char* name) { return call.find(std::string(" ") + name + "(") != std::string::npos; };
    if (is("write") && fdOf(call).find("/OUT/.netship-") != std::string::npos) {
      recordFd = fdOf(call);
      recordUnflushed = true;
    } else if (is("copy_file_range")) {
      copyFd = call.substr(call.find("NULL, ") + 6);
      copyFd = copyFd.substr(0, copyFd.find('>') + 1);
      copyUnflushed = true;
    } else if (is("utimensat")) {
      copyUnflushed = true;
    } else if (is("syncfs")) {
      recordUnflushed = copyUnflushed = nameUnflushed = false;
    } else if (is("fsync") || is("fdatasync")) {
      const std::string fd = fdOf(call);
      const std::string number = fd.substr(0, fd.find('<'));
      if (!recordFd.empty() && number == recordFd.substr(0, recordFd.find('<'))) recordUnflushed = false;
      if (!copyFd.empty() && number == copyFd.substr(0, copyFd.find('<'))) copyUnflushed = false;
      if (fd.size() > 5 && fd.substr(fd.size() - 5) == "/OUT>") nameUnflushed = false;
    } else if (is("renameat") && call.find("\".netship-record\"") != std::string::npos) {
      nameUnflushed = true;
    } else if (is("renameat2") && call.find(".MO0\", RENAME_NOREPLACE") != std::string::npos) {
      EXPECT_FALSE(recordUnflushed || nameUnflushed || copyUnflushed) << call;
      nameUnflushed = true;
      ++named;
    } else if (is("ftruncate") || (is("unlinkat") && (call.find("\"1.MSG\"") != std::string::npos ||
                                                      call.find("\"3.MSG\"") != std::string::npos))) {
      EXPECT_FALSE(nameUnflushed || copyUnflushed) << call;
      ++(is("ftruncate") ? emptied : killed);
    }
  }
  EXPECT_EQ(named, 2);
  EXPECT_EQ(emptied, 2);
  EXPECT_EQ(killed, 2);
}
