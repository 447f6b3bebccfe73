// The platform layer on real files: DOS paths found case-insensitively, the
// codes failures report, the fault seam, and locks held by other processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "outbound/own_names.h"
#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/fault_seam.h"
#include "platform/files/file.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"
#include "platform/directories/held_directories.h"
#include "platform/files/mailer_files.h"
#include "platform/files/working_name.h"
#include "support/scratch_log_fixture.h"

namespace {

// Failures handed to the platform's handler, in order.
std::vector<int> collectedCodes;
void CollectCode(ErrorCode code) { collectedCodes.push_back(code); }

// The platform's failures go to a handler that records which codes they
// carried, in place of the error trap.
class PlatformTest : public ScratchLogTest {
 protected:
  void SetUp() override {
    ScratchLogTest::SetUp();
    collectedCodes.clear();
    platform::InstallFailureHandler(CollectCode);
  }
  void TearDown() override {
    ArmErrorTrap();
    ScratchLogTest::TearDown();
    platform::ClearFaults();
  }

  // The codes of the reports made since the last call.
  std::vector<int> TakeReportedCodes() { return std::exchange(collectedCodes, {}); }

  ScratchDir dir;
};

std::string Dos(const std::string& hostPath) {
  std::string path = hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

TEST_F(PlatformTest, DosPathsFindHostNamesIgnoringCase) {
  dir.write("NetMail/abc.msg", "");
  dir.write("Case/REPORT.TXT", "");
  dir.write("Case/Report.TXT", "");
  dir.write("Case/report.txt", "");
  const std::string root = dir.path();
  struct Case {
    std::string dosPath;
    std::string hostPath;
  };
  const Case cases[] = {
      {"C:" + Dos(root) + "\\NETMAIL\\ABC.MSG", root + "/NetMail/abc.msg"},
      {"c:" + root + "/netmail\\Abc.Msg", root + "/NetMail/abc.msg"},
      {Dos(root) + "\\CASE\\report.txt", root + "/Case/report.txt"},  // an exact match wins
      {Dos(root) + "\\case\\Report.TXT", root + "/Case/Report.TXT"},
      {Dos(root) + "\\case\\REPORT.txt", root + "/Case/REPORT.TXT"},  // else the first in byte order
      {Dos(root) + "\\netmail\\New.Pkt", root + "/NetMail/New.Pkt"},  // a new name as written
      {Dos(root) + "\\NoDir\\Sub\\x.Y", root + "/NoDir/Sub/x.Y"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::HostPath(c.dosPath), c.hostPath) << c.dosPath;

  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  EXPECT_EQ(platform::HostPath("NETMAIL\\ABC.MSG"), "NetMail/abc.msg");
  // A drive letter says the path starts at the root, also once the same
  // directory text was held as a relative one (found by the path fuzzer).
  EXPECT_EQ(platform::HostPath("C:NETMAIL\\ABC.MSG"), "/NETMAIL/ABC.MSG");
  std::filesystem::current_path(previous);
}

// Another program may add a name at any moment, also within the time
// stamp granularity of the directory (held still here): it is found at once.
TEST_F(PlatformTest, NamesAddedByOthersAreFound) {
  namespace fs = std::filesystem;
  const auto stamp = fs::last_write_time(dir.path());
  const std::string dosPath = Dos(dir.path()) + "\\LATE.MSG";
  ASSERT_EQ(platform::HostPath(dosPath), dir.path() + "/LATE.MSG");
  dir.write("late.msg", "");
  fs::last_write_time(dir.path(), stamp);
  EXPECT_EQ(platform::HostPath(dosPath), dir.pathOf("late.msg"));
}

TEST_F(PlatformTest, FailuresReportTheCodeThatNamesThem) {
  dir.write("plain.txt", "text");
  const std::string root = Dos(dir.path());
  struct Case {
    const char* what;
    std::function<void()> step;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"open a missing file", [&] { platform::File f; platform::Open(f, root + "\\missing.txt", platform::OpenMode::ReadOnly); },
       {53}},
      {"open in a missing directory",
       [&] { platform::File f; platform::Open(f, root + "\\NoDir\\x.txt", platform::OpenMode::ReadOnly); }, {76}},
      {"append in a missing directory",
       [&] { platform::File f; platform::Open(f, root + "\\NoDir\\x.txt", platform::OpenMode::Append); }, {76}},
      {"delete a missing file", [&] { platform::DeleteHostFile(platform::HostPath(root + "\\missing.txt")); }, {53}},
      {"delete in a missing directory", [&] { platform::DeleteHostFile(platform::HostPath(root + "\\NoDir\\x.txt")); }, {76}},
      {"a file taken as a directory",
       [&] { platform::File f; platform::Open(f, root + "\\plain.txt\\x", platform::OpenMode::ReadOnly); }, {76}},
      {"a name too long", [&] { platform::File f; platform::Open(f, root + "\\" + std::string(300, 'n'), platform::OpenMode::Append); },
       {64}},
      {"a file whose open failed stays closed",
       [&] {
         platform::File f;
         platform::Open(f, root + "\\missing.txt", platform::OpenMode::ReadOnly);
         char byte;
         platform::Read(f, &byte, 1);
         platform::Write(f, "x");
         platform::Close(f);
       },
       {53, 52, 52}},
      {"reading a file open for appending",
       [&] {
         platform::File f;
         platform::Open(f, root + "\\plain.txt", platform::OpenMode::Append);
         char byte;
         platform::Read(f, &byte, 1);
       },
       {62}},
  };
  for (const Case& c : cases) {
    c.step();
    EXPECT_EQ(TakeReportedCodes(), c.codes) << c.what;
  }
  EXPECT_FALSE(dir.exists("NoDir"));
}

TEST_F(PlatformTest, TheSeamFailsTheChosenCall) {
  const std::string root = Dos(dir.path());
  platform::InjectFault(platform::FileOp::Open, 2, ENOSPC);
  platform::InjectFault(platform::FileOp::Open, 1, EACCES, "c.txt");  // only calls on this path count
  platform::File f;
  EXPECT_TRUE(platform::Open(f, root + "\\a.txt", platform::OpenMode::Append));
  EXPECT_FALSE(platform::Open(f, root + "\\b.txt", platform::OpenMode::Append));
  EXPECT_FALSE(f.isOpen());
  EXPECT_TRUE(platform::Open(f, root + "\\a.txt", platform::OpenMode::Append));
  EXPECT_FALSE(platform::Open(f, root + "\\c.txt", platform::OpenMode::Append));
  EXPECT_TRUE(platform::Open(f, root + "\\c.txt", platform::OpenMode::Append));
  platform::Close(f);
  EXPECT_EQ(TakeReportedCodes(), (std::vector<int>{61, 70}));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "c.txt"}));  // the failed calls reached nothing
}

// A stored file is taken only as the regular, singly linked file its name
// holds; links and special files are refused without waiting on them.
TEST_F(PlatformTest, StoredFilesAreOpenedAsTheyStand) {
  const std::string root = Dos(dir.path());
  dir.write("outside.txt", "not mail");
  dir.write("plain.msg", "mail");
  dir.write("twice.msg", "mail");
  ASSERT_EQ(::link(dir.pathOf("twice.msg").c_str(), dir.pathOf("second.msg").c_str()), 0);
  ASSERT_EQ(::symlink(dir.pathOf("outside.txt").c_str(), dir.pathOf("link.msg").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.pathOf("fifo.msg").c_str(), 0644), 0);
  dir.makeDir("dir.msg");
  struct Case {
    const char* name;
    bool taken;
  };
  for (const Case& c : {Case{"plain.msg", true}, Case{"twice.msg", false}, Case{"link.msg", false},
                        Case{"fifo.msg", false}, Case{"dir.msg", false}}) {
    platform::File f;
    EXPECT_EQ(platform::OpenStoredFile(f, root + "\\" + c.name, platform::OpenMode::ReadWrite), c.taken) << c.name;
    EXPECT_EQ(f.isOpen(), c.taken) << c.name;
    EXPECT_EQ(TakeReportedCodes(), c.taken ? std::vector<int>{} : std::vector<int>{75}) << c.name;
  }
  EXPECT_EQ(dir.read("outside.txt"), "not mail");
}

// Later steps ask about what was opened: whether it changed, whether its
// name still leads to it, and where it really is.
TEST_F(PlatformTest, WhatWasOpenedIsKnownByItself) {
  const std::string root = Dos(dir.path());
  dir.write("a.msg", "mail");
  platform::File f;
  ASSERT_TRUE(platform::OpenStoredFile(f, root + "\\a.msg", platform::OpenMode::ReadWrite));
  EXPECT_TRUE(platform::UnchangedSinceOpen(f));
  EXPECT_TRUE(platform::StillAsOpened(dir.pathOf("a.msg"), f));
  EXPECT_EQ(platform::OpenedHostPath(f), std::filesystem::canonical(dir.pathOf("a.msg")).string());

  std::filesystem::rename(dir.pathOf("a.msg"), dir.pathOf("b.msg"));
  dir.write("a.msg", "mail");  // another file under the old name
  EXPECT_FALSE(platform::StillAsOpened(dir.pathOf("a.msg"), f));
  EXPECT_EQ(platform::OpenedHostPath(f), std::filesystem::canonical(dir.pathOf("b.msg")).string());

  dir.write("b.msg", "mail, and more");
  EXPECT_FALSE(platform::UnchangedSinceOpen(f));
  EXPECT_TRUE(platform::TruncateOpened(f));
  platform::Close(f);
  EXPECT_EQ(dir.read("b.msg"), "");
  EXPECT_EQ(dir.read("a.msg"), "mail");
}

// The second actor acts just before the chosen call reaches the system:
// what it changed is what that call meets.
TEST_F(PlatformTest, TheSecondActorActsBeforeTheChosenCall) {
  const std::string root = Dos(dir.path());
  dir.write("a.txt", "first");
  platform::ActAtOperation(platform::FileOp::Open, 2, [&] { dir.write("a.txt", "second"); }, "a.txt");
  std::string seen;
  for (int k = 0; k < 2; ++k) {
    platform::File f;
    ASSERT_TRUE(platform::Open(f, root + "\\a.txt", platform::OpenMode::ReadOnly));
    char buffer[16] = {};
    const auto n = platform::Read(f, buffer, sizeof buffer);
    seen += std::string(buffer, n.value_or(0)) + " ";
    platform::Close(f);
  }
  EXPECT_EQ(seen, "first second ");
}

TEST(PlatformRun, TheSecondActorArmedFromTheEnvironment) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {});
  const auto acted = RunProgram(dir.path(), "", {.fakeTime = "", .faults = "", .actions = "open:1:NETSHIP.LOG echo x > ACTED"});
  EXPECT_EQ(acted.exitCode, 0) << acted.output;
  EXPECT_TRUE(dir.exists("ACTED"));
  const auto unreadable = RunProgram(dir.path(), "", {.fakeTime = "", .faults = "", .actions = "sometimes ls"});
  EXPECT_EQ(unreadable.exitCode, 99);
}

TEST(PlatformRun, TheSeamArmedFromTheEnvironment) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {});
  const auto run = RunProgram(dir.path(), "", {.fakeTime = "", .faults = "open:1:EACCES:NETSHIP.LOG", .actions = {}});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.output.find("Error Detected =  70  in Main Module"), std::string::npos) << run.output;
  EXPECT_FALSE(dir.exists("NETSHIP.LOG"));
}

// A file another program has locked is in use: nothing under our refused
// lock is read or written. A lock that fails for another reason is
// reported and the work goes on.
TEST_F(PlatformTest, LocksHeldElsewhereRefuseReadsAndWrites) {
  dir.write("12.msg", "stored message");
  const std::string dosPath = Dos(dir.path()) + "\\12.MSG";
  struct Case {
    const char* what;
    bool otherHoldsLock;
    int injectedLockErrno;
    std::vector<int> codes;
    bool readSucceeds;
  };
  const Case cases[] = {
      {"held by another process", true, 0, {70, 70, 70}, false},
      {"locking not supported", false, ENOLCK, {75}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = -1;
    if (c.otherHoldsLock) {
      holder = ::fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        const int fd = ::open(dir.pathOf("12.msg").c_str(), O_RDWR);
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        region.l_len = 100;
        const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char done;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
      }
      char ok = 0;
      ASSERT_EQ(::read(ready[0], &ok, 1), 1);
      ASSERT_EQ(ok, 'y');
    }
    if (c.injectedLockErrno != 0) platform::InjectFault(platform::FileOp::Lock, 1, c.injectedLockErrno);

    platform::File f;
    ASSERT_TRUE(platform::Open(f, dosPath, platform::OpenMode::ReadWrite));
    EXPECT_FALSE(platform::LockWhole(f));
    char buffer[32] = {};
    const auto n = platform::Read(f, buffer, sizeof buffer);
    if (!c.readSucceeds) platform::Write(f, "overwritten");
    EXPECT_TRUE(platform::UnlockWhole(f));
    platform::Close(f);
    EXPECT_EQ(n.has_value(), c.readSucceeds);
    if (c.readSucceeds) {
      EXPECT_EQ(std::string(buffer, *n), "stored message");
    }
    EXPECT_EQ(TakeReportedCodes(), c.codes);
    EXPECT_EQ(dir.read("12.msg"), "stored message");

    (void)!::write(release[1], "x", 1);
    if (holder > 0) ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

// The listing of a directory the run holds stays in step with every change,
// ours and another program's, also while the directory's time stamp is held
// still: names added, removed and renamed are found or missed at once.
TEST_F(PlatformTest, HeldListingsFollowEveryChange) {
  namespace fs = std::filesystem;
  dir.write("Out/old.pkt", "");
  const std::string out = Dos(dir.pathOf("Out"));
  const auto stamp = fs::last_write_time(dir.pathOf("Out"));
  ASSERT_EQ(platform::HostPathForNewFile(out + "\\OLD.PKT"), dir.pathOf("Out/old.pkt"));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string dosName;
    std::string hostName;
  };
  const Case cases[] = {
      {"added by another", [&] { dir.write("Out/new.pkt", ""); }, "NEW.PKT", "new.pkt"},
      {"removed by another", [&] { fs::remove(dir.pathOf("Out/old.pkt")); }, "OLD.PKT", "OLD.PKT"},
      {"renamed by another", [&] { fs::rename(dir.pathOf("Out/new.pkt"), dir.pathOf("Out/Moved.Pkt")); }, "MOVED.PKT",
       "Moved.Pkt"},
      {"the old name of a rename", [] {}, "NEW.PKT", "NEW.PKT"},
      {"a twin in other case", [&] { dir.write("Out/MOVED.PKT", ""); }, "moved.pkt", "MOVED.PKT"},
      {"created by us",
       [&] {
         platform::File f;
         platform::Open(f, out + "\\ours.pkt", platform::OpenMode::Truncate);
       },
       "OURS.PKT", "ours.pkt"},
      {"deleted by us", [&] { platform::DeleteHostFile(platform::HostPath(out + "\\OURS.PKT")); }, "OURS.PKT", "OURS.PKT"},
  };
  for (const Case& c : cases) {
    c.change();
    fs::last_write_time(dir.pathOf("Out"), stamp);
    EXPECT_EQ(platform::HostPathForNewFile(out + "\\" + c.dosName), dir.pathOf("Out/" + c.hostName)) << c.what;
  }
  EXPECT_EQ(TakeReportedCodes(), std::vector<int>{});
}

// A listing held still for a series of names of our own: brought up to date
// at the start, so that what another program did before is in it; kept by
// our own changes alone meanwhile, another program's learned once it
// follows the watch again; and an exact name another program took meanwhile
// still refused by the rename.
TEST_F(PlatformTest, AListingHeldStillKeepsOurOwnChanges) {
  using platform::CreateResult;
  dir.write("Out/old.pkt", "");
  const std::string out = Dos(dir.pathOf("Out")) + "\\";
  const auto found = [&](const std::string& dosName) { return platform::HostPathForNewFile(out + dosName); };
  const auto name = [&](const std::string& dosName) {
    platform::File f;
    if (platform::CreateUnderWorkingName(f, out + dosName) != CreateResult::Created) return CreateResult::Failed;
    return platform::GiveFinalName(f, out + dosName);
  };
  ASSERT_EQ(found("OLD.PKT"), dir.pathOf("Out/old.pkt"));
  dir.write("Out/before.pkt", "");

  platform::HoldListingStill(out);
  EXPECT_EQ(found("BEFORE.PKT"), dir.pathOf("Out/before.pkt"));
  EXPECT_EQ(name("ours.pkt"), CreateResult::Created);
  EXPECT_EQ(found("OURS.PKT"), dir.pathOf("Out/ours.pkt"));
  EXPECT_TRUE(platform::DeleteHostFile(dir.pathOf("Out/old.pkt")));
  EXPECT_EQ(found("OLD.PKT"), dir.pathOf("Out/OLD.PKT"));
  dir.write("Out/Late.Pkt", "");
  dir.write("Out/TAKEN.PKT", "");
  EXPECT_EQ(found("LATE.PKT"), dir.pathOf("Out/LATE.PKT"));  // the watch is not read meanwhile
  EXPECT_EQ(name("TAKEN.PKT"), CreateResult::NameTaken);
  EXPECT_EQ(dir.read("Out/TAKEN.PKT"), "");

  platform::LetListingsFollowTheWatch();
  EXPECT_EQ(found("LATE.PKT"), dir.pathOf("Out/Late.Pkt"));
  EXPECT_EQ(found("OURS.PKT"), dir.pathOf("Out/ours.pkt"));
  EXPECT_EQ(found("OLD.PKT"), dir.pathOf("Out/OLD.PKT"));
  EXPECT_EQ(found("taken.pkt"), dir.pathOf("Out/TAKEN.PKT"));
  const std::vector<std::string> left = dir.list("Out");
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{"Late.Pkt", "TAKEN.PKT", "before.pkt", "ours.pkt"}));
  EXPECT_EQ(TakeReportedCodes(), std::vector<int>{});
}

// Fields written in one call come out as one Write per field would leave
// them: the same bytes and the same reports, with a field failing in the
// seam or the file size limit cutting a field short.
TEST_F(PlatformTest, FieldsWrittenTogetherAsOneByOne) {
  const std::vector<std::string> fields = {std::string(60, 'h'), "ab", "cd", std::string(300, 'b'), "ef"};
  const std::vector<std::string_view> ranges(fields.begin(), fields.end());
  struct Case {
    const char* what;
    int failingWrite;    // 0: none
    rlim_t sizeLimit;    // RLIM_INFINITY: none
  };
  const Case cases[] = {
      {"every field goes well", 0, RLIM_INFINITY}, {"the first fails", 1, RLIM_INFINITY},
      {"a middle one fails", 3, RLIM_INFINITY},     {"the last fails", 5, RLIM_INFINITY},
      {"the limit inside a field", 0, 100},         {"the limit between fields", 0, 62},
      {"a failure and the limit", 2, 200},
  };
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit previousLimit{};
  ::getrlimit(RLIMIT_FSIZE, &previousLimit);
  for (const Case& c : cases) {
    std::string written[2];
    std::vector<int> codes[2];
    for (int together = 0; together < 2; ++together) {
      const std::string name = std::string(together ? "together" : "apart") + ".pkt";
      platform::File f;
      ASSERT_TRUE(platform::Open(f, Dos(dir.pathOf(name)), platform::OpenMode::Truncate));
      if (c.failingWrite > 0) platform::InjectFault(platform::FileOp::Write, c.failingWrite, EIO, name);
      const rlimit limit{c.sizeLimit, previousLimit.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      bool all = true;
      if (together) {
        all = platform::WriteFields(f, ranges);
      } else {
        for (const auto& field : ranges) all &= platform::Write(f, field);
      }
      ::setrlimit(RLIMIT_FSIZE, &previousLimit);
      platform::Close(f);
      platform::ClearFaults();
      EXPECT_EQ(all, c.failingWrite == 0 && c.sizeLimit == RLIM_INFINITY) << c.what;
      written[together] = dir.read(name);
      codes[together] = TakeReportedCodes();
    }
    EXPECT_EQ(written[1], written[0]) << c.what;
    EXPECT_EQ(codes[1], codes[0]) << c.what;
    EXPECT_EQ(codes[1].empty(), c.failingWrite == 0 && c.sizeLimit == RLIM_INFINITY) << c.what;
  }
  ::signal(SIGXFSZ, previousHandler);
}

// Two reads taken in one call answer as two Read steps would: a fault at
// either fails that part alone, a file shorter than the first part leaves
// the second unread.
TEST_F(PlatformTest, TwoReadsTakenTogetherAsOneByOne) {
  struct Case {
    const char* what;
    std::string content;
    int failingRead;  // 0: none
  };
  const Case cases[] = {
      {"both parts whole", std::string(10, 'h') + "body", 0},
      {"the first fails", std::string(10, 'h') + "body", 1},
      {"the second fails", std::string(10, 'h') + "body", 2},
      {"the second cut short", std::string(10, 'h') + "bo", 0},
      {"the first cut short", "hhh", 0},
  };
  for (const Case& c : cases) {
    dir.write("two.msg", c.content);
    std::string parts[2][2];
    std::optional<std::size_t> got[2][2];
    std::vector<int> codes[2];
    for (int together = 0; together < 2; ++together) {
      platform::File f;
      ASSERT_TRUE(platform::OpenStoredFile(f, Dos(dir.pathOf("two.msg")), platform::OpenMode::ReadOnly));
      if (c.failingRead > 0) platform::InjectFault(platform::FileOp::Read, c.failingRead, EIO);
      std::string first(10, '\0');
      std::string second(4, '\0');
      if (together) {
        platform::ReadAhead ahead;
        got[1][0] = platform::ReadWithAhead(f, first.data(), first.size(), second.data(), second.size(), ahead);
        got[1][1] = platform::ReadAheadPart(f, ahead);
      } else {
        got[0][0] = platform::Read(f, first.data(), first.size());
        got[0][1] = platform::Read(f, second.data(), second.size());
      }
      platform::ClearFaults();
      parts[together][0] = first.substr(0, got[together][0].value_or(0));
      parts[together][1] = second.substr(0, got[together][1].value_or(0));
      codes[together] = TakeReportedCodes();
    }
    for (int part = 0; part < 2; ++part) {
      EXPECT_EQ(got[1][part], got[0][part]) << c.what << " part " << part;
      EXPECT_EQ(parts[1][part], parts[0][part]) << c.what << " part " << part;
    }
    EXPECT_EQ(codes[1], codes[0]) << c.what;
  }
}

// The names the mailer takes for its own in its outbound, by extension only.
TEST(MailerFiles, ControlNamesByTheirExtensionInAnyCase) {
  const char* control[] = {"00fa0000.flo", "00FA0000.CLO", "x.hlo", ".dlo", "00fa0000.out", "a.IUT",
                           "00fa0000.bsy", "n.Csy", "n.try", "n.hld", "n.req", "nested.name.flo"};
  const char* other[] = {"00fa0000.fl", "x.floo", "flo", "x.lo", "NS000001.PKT", "0000FFFF.MO0", "x.msg",
                         "x.bsyx", "netship.log", "x.flo.log"};
  for (const char* name : control) EXPECT_TRUE(IsMailerControlName(name)) << name;
  for (const char* name : other) EXPECT_FALSE(IsMailerControlName(name)) << name;
}
