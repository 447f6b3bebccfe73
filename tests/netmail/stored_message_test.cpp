// Stored messages among other programs: a message is opened once, as it
// stands, and every later step works on what was opened; a message that
// changes under the run is not taken; a delete that fails is a mark; and
// every message of the directory is handled in one run. The Sent mark
// rewrites the header in place, through the file that was read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "netmail/stored_message.h"
#include "platform/fault_seam.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/message_disposal.h"
#include "support/other_process_lock.h"
#include "support/scratch_log_fixture.h"
#include "support/test_support.h"

namespace {

using platform::FileOp;

const std::string kVictim = "OUTSIDE/victim.msg";

// 1.MSG and 2.MSG for AreaFix, 3.MSG routed; outside, a file that would be
// packed for the uplink if a link to it were followed.
MailDirs WriteRaceMail(const ScratchDir& dir, bool deleteOff) {
  MailDirs dirs = WriteMailSystem(dir, {MailKind::Robot, MailKind::Robot, MailKind::Routed}, deleteOff);
  TestMessage secret;
  secret.body = "the sysop's secret\r";
  dir.write(kVictim, StoredMessageBytes(secret));
  dir.makeDir("HELD");
  dirs.outside = "OUTSIDE";
  return dirs;
}

int PacketsIn(const ScratchDir& dir) {
  const auto names = dir.list("OUT");
  return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.size() > 4 && name.substr(name.size() - 4) == ".PKT";
  }));
}

bool Logged(const ScratchDir& dir, const std::string& line) {
  const auto lines = ReportLines(dir);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the invariant requires whatever another program did to 2.MSG.
void ExpectNothingOutsideAndNoDuplicate(const MailSnapshot& before, bool deleteOff) {
  const MailReport report = CheckMailInvariant(before, deleteOff);
  EXPECT_EQ(report.outsideChanged, 0) << Describe(report);
  EXPECT_EQ(report.strayPackets, 0) << Describe(report);  // the outside file was never packed
  EXPECT_EQ(report.partialPackets, 0) << Describe(report);
  EXPECT_EQ(report.inTwoPackets, 0) << Describe(report);
}

const std::string kMoveAway = "mv NETMAIL/2.MSG HELD/2.MSG && ";
const std::string kLinkOutside = "ln -s ../" + kVictim + " NETMAIL/2.MSG";
const std::string kTosserEnds = "cat HELD/rest >> NETMAIL/2.MSG";

}  // namespace

// Another program acts on 2.MSG at a chosen file operation of the run: in
// process, and in the program run on its own.
TEST(StoredMessage, AnotherProgramActingOnAMessage) {
  struct Case {
    const char* what;
    bool deleteOff;
    bool tosser;  // 2.MSG is half written before the run; HELD/rest is the rest
    FileOp op;
    const char* opName;
    int nth;
    const char* pathPart;
    std::string command;
    std::string line;
    int packets;
    std::string leftAt;  // where the message that was read is found afterwards
    Disposal left;
  };
  const Case cases[] = {
      {"replaced by a link before its open", true, false, FileOp::Open, "open", 1, "2.MSG", kMoveAway + kLinkOutside,
       "Skipping Unreadable Message -> NETMAIL\\2.MSG", 2, "HELD/2.MSG", Disposal::Unchanged},
      {"replaced by a link before its mark", true, false, FileOp::Create, "create", 2, ".PKT",
       kMoveAway + kLinkOutside, "Message Changed After Packing, Neither Killed Nor Marked -> NETMAIL\\2.MSG", 3,
       "HELD/2.MSG", Disposal::Unchanged},
      {"replaced by a link before its delete", false, false, FileOp::Create, "create", 2, ".PKT",
       kMoveAway + kLinkOutside, "Message Changed After Packing, Neither Killed Nor Marked -> NETMAIL\\2.MSG", 3,
       "HELD/2.MSG", Disposal::Unchanged},
      {"a tosser ends the message before its packet is named", false, true, FileOp::Create, "create", 2, ".PKT",
       kTosserEnds, "Message Changed While Being Packed, Left For a Later Run -> NETMAIL\\2.MSG", 2, "NETMAIL/2.MSG",
       Disposal::Unchanged},
      {"a tosser ends the message before its mark", true, true, FileOp::Create, "create", 2, ".PKT", kTosserEnds,
       "Message Changed While Being Packed, Left For a Later Run -> NETMAIL\\2.MSG", 2, "NETMAIL/2.MSG",
       Disposal::Unchanged},
      {"a tosser ends the message after its packet is named", false, true, FileOp::Unlock, "unlock", 2, ".PKT",
       kTosserEnds, "Message Changed After Packing, Neither Killed Nor Marked -> NETMAIL\\2.MSG", 3, "NETMAIL/2.MSG",
       Disposal::Unchanged},
  };
  for (const bool inProcess : {true, false}) {
    for (const Case& c : cases) {
      // A half message fresh from the tosser waits for a later run: only a
      // run whose clock stands past its two still seconds takes it in hand.
      if (c.tosser && inProcess) continue;
      SCOPED_TRACE(std::string(c.what) + (inProcess ? ", in process" : ", the program on its own"));
      ScratchDir dir;
      const MailDirs dirs = WriteRaceMail(dir, c.deleteOff);
      std::string whole = dir.read("NETMAIL/2.MSG");
      if (c.tosser) {
        TestMessage long_message;
        long_message.body = std::string(6000, 'a') + std::string(3000, 'b') + "\r";
        whole = StoredMessageBytes(long_message);
        dir.write("NETMAIL/2.MSG", whole.substr(0, 190 + 4096));  // the first 4 KB write of the body
        dir.write("HELD/rest", whole.substr(190 + 4096));
      }
      const MailSnapshot before = TakeMailSnapshot(dirs);
      if (inProcess) {
        platform::ActAtOperation(c.op, c.nth, [&] { ASSERT_EQ(std::system(c.command.c_str()), 0); }, c.pathPart);
        RunInProcess(dir.path(), "");
      } else {
        const std::string plan =
            std::string(c.opName) + ":" + std::to_string(c.nth) + ":" + c.pathPart + " " + c.command;
        RunProgram(dir.path(), "", RunOptions{.fakeTime = c.tosser ? "+5" : "", .faults = {}, .actions = plan});
      }

      EXPECT_TRUE(Logged(dir, c.line));
      EXPECT_EQ(PacketsIn(dir), c.packets);
      ExpectDisposal(dir, c.leftAt, c.tosser ? whole : before.messages.at("2.MSG"), c.left);
      ExpectNothingOutsideAndNoDuplicate(before, c.deleteOff);
      if (!c.tosser) continue;
      // The next run packs the whole message.
      platform::ClearFaults();
      RunInProcess(dir.path(), "");
      EXPECT_TRUE(Logged(dir, c.deleteOff ? "  Marking Message as SENT -> NETMAIL\\2.MSG"
                                          : "Killing Message -> NETMAIL\\2.MSG"));
      bool packedWhole = false;
      for (const auto& name : dir.list("OUT")) {
        packedWhole |= dir.read("OUT/" + name).find(whole.substr(190, whole.size() - 191)) != std::string::npos;
      }
      EXPECT_TRUE(packedWhole);
    }
  }
}

// A message read is the run's until it is disposed of: a program that locks
// before it writes or packs is kept off it while its group is written, and
// has it as soon as the run lets it go: a message left for a later run (its
// packet could not be made) at once, the others once their group closed
// them. In process, so that a lock seen free is one the run let go, not one
// its exit dropped.
TEST(StoredMessage, AMessageStaysLockedFromItsReadToItsClose) {
  const std::vector<std::string> names = {"NETMAIL/1.MSG", "NETMAIL/2.MSG", "NETMAIL/3.MSG"};
  for (const bool deleteOff : {false, true}) {
    SCOPED_TRACE(deleteOff ? "DELETE:OFF" : "DELETE:ON");
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteRaceMail(dir, deleteOff));
    const auto lockableElsewhere = [&] {
      std::vector<bool> lockable;
      for (const std::string& name : names) lockable.push_back(OtherProcessLock(dir.pathOf(name)).holding());
      return lockable;
    };
    platform::InjectFault(FileOp::Create, 1, ENOSPC, ".PKT");
    // At the packet of 3.MSG, the third made (the first failed): 2.MSG waits
    // in the group.
    std::vector<bool> duringTheGroup;
    platform::ActAtOperation(FileOp::Create, 3, [&] { duringTheGroup = lockableElsewhere(); }, ".PKT");
    RunInProcess(dir.path(), "");

    EXPECT_EQ(duringTheGroup, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(Logged(dir, "Packet Not Written, Message Left For a Later Run -> NETMAIL\\1.MSG"));
    const MailReport report = CheckMailInvariant(before, deleteOff);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.packedOnce, 2) << Describe(report);
    EXPECT_EQ(report.kept, 1) << Describe(report);
    if (deleteOff) {
      EXPECT_EQ(lockableElsewhere(), std::vector<bool>(3, true));
    }
  }
}

// What stands under a message name before the run: only a regular file of
// one link is a message. Links and special files are not even listed; a
// hard link is listed, then refused with 75 and skipped; nothing is waited
// on. The installed program.
TEST(StoredMessage, OnlyRegularFilesOfOneLinkAreMessages) {
  struct Case {
    const char* what;
    std::string make;  // shell command in the mail system
    bool listed;
  };
  const Case cases[] = {
      {"a link to a file outside", "ln -sf ../" + kVictim + " NETMAIL/2.MSG", false},
      {"a hard link to a file outside", "ln -f " + kVictim + " NETMAIL/2.MSG", true},
      {"a FIFO", "rm NETMAIL/2.MSG && mkfifo NETMAIL/2.MSG", false},
  };
  for (const bool deleteOff : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (deleteOff ? ", DELETE:OFF" : ""));
      ScratchDir dir;
      const MailDirs dirs = WriteRaceMail(dir, deleteOff);
      const MailSnapshot before = TakeMailSnapshot(dirs);
      ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.make).exitCode, 0);
      const ProcessResult result = RunProgram(dir.path(), "");
      EXPECT_EQ(result.exitCode, 2) << result.output;
      EXPECT_EQ(Logged(dir, "Error Detected =  75  in Main Module"), c.listed);
      EXPECT_EQ(Logged(dir, "Skipping Unreadable Message -> NETMAIL\\2.MSG"), c.listed);
      EXPECT_EQ(PacketsIn(dir), 2);
      ExpectNothingOutsideAndNoDuplicate(before, deleteOff);
    }
  }
}

// A message the run cannot read is one failure, named once on standard
// error with its reason, however many of its steps the error trap reports
// in the log after the one that stopped it.
TEST(StoredMessage, AnUnreadableMessageIsOneFailureNamedOnce) {
  struct Case {
    const char* what;
    std::string make;    // shell command in the mail system
    bool lockedElsewhere;  // another program holds 2.MSG locked during the run
    std::string err;
    int reports;  // the error trap's reports in the log
  };
  const Case cases[] = {
      {"a hard link", "ln -f " + kVictim + " NETMAIL/2.MSG", false, "NETMAIL/2.MSG: Path/File access error", 4},
      {"locked by another program", "true", true, "NETMAIL/2.MSG: Permission denied", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteRaceMail(dir, false);
    ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.make).exitCode, 0);
    std::optional<OtherProcessLock> lock;
    if (c.lockedElsewhere) lock.emplace(dir.pathOf("NETMAIL/2.MSG"));
    const std::string outFile = dir.path() + ".out";
    const ProcessResult run = RunShell("{ cd '" + dir.path() + "' && " NETSHIP_BINARY " -q >'" + outFile + "'; }");
    lock.reset();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "netship: " + c.err + "\n");
    const ProcessResult summary = RunShell("cat '" + outFile + "' && rm '" + outFile + "'");
    EXPECT_EQ(summary.output, "netship: packets 2, bundles 0, listed 0, failures 1\n");
    const std::vector<std::string> lines = ReportLines(dir);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Error Detected = ", 0) == 0; }),
              c.reports);
    EXPECT_TRUE(Logged(dir, "Skipping Unreadable Message -> NETMAIL\\2.MSG"));
  }
}

// 1.MSG and 1.msg side by side are two messages, each packed once and each
// deleted or marked under its own name.
TEST(StoredMessage, LetterCaseTwinsAreTwoMessages) {
  for (const bool deleteOff : {false, true}) {
    SCOPED_TRACE(deleteOff ? "DELETE:OFF" : "DELETE:ON");
    ScratchDir dir;
    const MailDirs dirs = WriteMailSystem(dir, {MailKind::Robot}, deleteOff);
    TestMessage twin;
    twin.subject = "the other one";
    dir.write("NETMAIL/1.msg", StoredMessageBytes(twin));
    const MailSnapshot before = TakeMailSnapshot(dirs);
    ASSERT_EQ(before.messages.size(), 2u);

    EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 2);
    const MailReport report = CheckMailInvariant(before, deleteOff);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.packedOnce, 2) << Describe(report);
    EXPECT_EQ(report.inTwoPackets, 0) << Describe(report);
    EXPECT_EQ(PacketsIn(dir), 2);
  }
}

// 1,000 robot messages kept and marked by earlier runs stay in NetMail; a
// new one numbered above them is packed by the next run. The installed
// program.
TEST(StoredMessage, MessagesThatStayDoNotStarveLaterOnes) {
  ScratchDir dir;
  const MailDirs dirs = WriteMailSystem(dir, {}, true);
  TestMessage sent;
  sent.attribute = 0x0008;
  const std::string stays = StoredMessageBytes(sent);
  for (int n = 1; n <= 1000; ++n) dir.write("NETMAIL/" + std::to_string(n) + ".MSG", stays);
  TestMessage request;
  request.body = "%+NEW.ECHO\r";
  dir.write("NETMAIL/1001.MSG", StoredMessageBytes(request));
  const MailSnapshot before = TakeMailSnapshot(dirs);

  EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 2);
  const MailReport report = CheckMailInvariant(before, true);
  EXPECT_TRUE(NoHarm(report)) << Describe(report);
  EXPECT_EQ(report.packedOnce, 1) << Describe(report);
  EXPECT_EQ(report.kept, 1000) << Describe(report);
  EXPECT_TRUE(Logged(dir, "  Marking Message as SENT -> NETMAIL\\1001.MSG"));
}

// Messages that can be written but not deleted (a directory that is not
// writable; as root, only the fault seam refuses) are marked Sent instead,
// so the next run does not pack them again; when the mark fails too, the
// message stays unmarked and the next run packs it again.
TEST(StoredMessage, UndeletableMessagesAreMarkedInstead) {
  struct Case {
    const char* what;
    std::string faults;
    int duplicates;  // packed by this run, yet waiting unmarked
  };
  const Case cases[] = {
      {"no delete works", "delete:1:EACCES:NETMAIL,delete:2:EACCES:NETMAIL,delete:3:EACCES:NETMAIL", 0},
      {"the mark fails too", "delete:1:EACCES:NETMAIL,delete:2:EACCES:NETMAIL,delete:3:EACCES:NETMAIL,write:1:EIO:2.MSG",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailDirs dirs = WriteMailSystem(dir, {MailKind::Robot, MailKind::Robot, MailKind::Routed});
    const MailSnapshot before = TakeMailSnapshot(dirs);
    ASSERT_TRUE(platform::ArmFaultPlan(c.faults));
    EXPECT_EQ(RunInProcess(dir.path(), ""), 2);

    const MailReport report = CheckMailInvariant(before, true);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.packedOnce, 3 - c.duplicates) << Describe(report);
    EXPECT_EQ(report.duplicates, c.duplicates) << Describe(report);
    for (const char* path : {"NETMAIL\\1.MSG", "NETMAIL\\2.MSG", "NETMAIL\\3.MSG"}) {
      EXPECT_TRUE(Logged(dir, std::string("Message Could Not Be Killed, Marking It as SENT -> ") + path)) << path;
    }
    // The next run packs only what could not be marked.
    EXPECT_EQ(RunInProcess(dir.path(), ""), c.duplicates > 0 ? 2 : 0);
    EXPECT_EQ(PacketsIn(dir), 3 + c.duplicates);
  }
}

namespace {

// RewriteHeader over real files in a NetMail directory, its failures read
// back from a scratch log.
class RewriteHeaderTest : public ScratchLogTest {
 protected:
  void SetUp() override {
    ScratchLogTest::SetUp();
    dir.makeDir("NETMAIL");
    settings.netmailDir = dir.pathOf("NETMAIL") + "/";
  }

  // 190 header bytes and 810 body bytes with every byte value in them.
  static std::string ThousandByteMessage() {
    std::string bytes = StoredMessageBytes(TestMessage{}).substr(0, kMessageHeaderSize);
    for (int i = 0; bytes.size() < 1000; ++i) bytes += static_cast<char>(i * 7);
    return bytes;
  }

  static MessageHeader MarkedSent(const std::string& bytes) {
    MessageHeader header = HeaderFromBytes(bytes);
    header.attribute = WithAttribute(header.attribute, kSent);
    header.subject.fill(' ');
    return header;
  }

  ScratchDir dir;
};

TEST_F(RewriteHeaderTest, WritesOnlyTheHeaderBytes) {
  const std::string before = ThousandByteMessage();
  dir.write("NETMAIL/12.MSG", before);
  const MessageHeader header = MarkedSent(before);
  platform::File file;
  ASSERT_TRUE(platform::OpenStoredFile(file, settings.netmailDir + "12.MSG", platform::OpenMode::ReadWrite));

  RewriteHeader(file, header);

  const std::string after = dir.read("NETMAIL/12.MSG");
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_EQ(after.substr(0, kMessageHeaderSize), HeaderBytes(header));
  EXPECT_EQ(after.substr(190), before.substr(190));
  EXPECT_EQ(WordAt(after, 186), 0x0008);
  EXPECT_TRUE(ReportedCodes().empty());
  // The mark is our own change: the file still counts as unchanged.
  EXPECT_TRUE(platform::UnchangedSinceOpen(file));
}

// The mark goes into the file that was read, wherever its name leads now:
// a link put under the name meanwhile leads the write nowhere.
TEST_F(RewriteHeaderTest, WritesThroughTheFileThatWasRead) {
  const std::string before = ThousandByteMessage();
  dir.write("NETMAIL/12.MSG", before);
  dir.write("OUTSIDE/passwd", "root:x:0:0\n");
  platform::File file;
  ASSERT_TRUE(platform::OpenStoredFile(file, settings.netmailDir + "12.MSG", platform::OpenMode::ReadWrite));
  ASSERT_EQ(std::rename(dir.pathOf("NETMAIL/12.MSG").c_str(), dir.pathOf("NETMAIL/12.OLD").c_str()), 0);
  ASSERT_EQ(::symlink(dir.pathOf("OUTSIDE/passwd").c_str(), dir.pathOf("NETMAIL/12.MSG").c_str()), 0);

  RewriteHeader(file, MarkedSent(before));

  EXPECT_EQ(dir.read("OUTSIDE/passwd"), "root:x:0:0\n");
  EXPECT_EQ(WordAt(dir.read("NETMAIL/12.OLD"), 186), 0x0008);
}

TEST_F(RewriteHeaderTest, LockHeldByAnotherProcessLeavesTheFileUnchanged) {
  const std::string before = ThousandByteMessage();
  dir.write("NETMAIL/12.MSG", before);
  platform::File file;
  ASSERT_TRUE(platform::OpenStoredFile(file, settings.netmailDir + "12.MSG", platform::OpenMode::ReadWrite));
  {
    const OtherProcessLock lock(dir.pathOf("NETMAIL/12.MSG"));
    ASSERT_TRUE(lock.holding());
    RewriteHeader(file, MarkedSent(before));
  }
  // The refused lock, then the write it keeps out.
  EXPECT_EQ(ReportedCodes(), (std::vector<int>{70, 70}));
  EXPECT_EQ(dir.read("NETMAIL/12.MSG"), before);
}

TEST_F(RewriteHeaderTest, UnopenedFileFailsEveryStep) {
  platform::File file;
  RewriteHeader(file, HeaderFromBytes(ThousandByteMessage()));

  EXPECT_EQ(ReportedCodes(), (std::vector<int>{52, 52, 52}));
}

}  // namespace

// Another program writes a message of 21,791 bytes and pauses after its first
// 8,192, before the text's NUL. A run now leaves it whole for a later run,
// robot and routed alike; once the writer has ended it, the next run packs
// the whole text. Left as it stands for more than two seconds (the run's
// clock 5 s ahead), a text without its NUL is packed as it stands. The
// installed program.
TEST(StoredMessage, AMessageStillBeingWrittenWaits) {
  enum class Then { Waits, PackedAsItStands };
  struct Case {
    const char* what;
    std::string clock;
    Then then;
  };
  const Case cases[] = {
      {"a writer that paused just now", "", Then::Waits},
      {"a text without its NUL, still for two seconds", "+5", Then::PackedAsItStands},
  };
  TestMessage robot;
  TestMessage routed;
  routed.toUserName = "Someone";
  routed.destNet = 260;
  routed.destNode = 7;
  for (const Case& c : cases) {
    for (TestMessage* kind : {&robot, &routed}) {
      SCOPED_TRACE(std::string(c.what) + (kind == &robot ? ", robot" : ", routed"));
      ScratchDir dir;
      WriteMailSystem(dir, {});
      kind->body = std::string(21791 - 192, 'x') + "\r";
      const std::string whole = StoredMessageBytes(*kind);
      ASSERT_EQ(whole.size(), 21791u);
      const std::string part = whole.substr(0, 8192);
      dir.write("NETMAIL/1.MSG", part);

      RunProgram(dir.path(), "", {.fakeTime = c.clock, .faults = {}, .actions = {}});
      if (c.then == Then::PackedAsItStands) {
        ASSERT_EQ(PacketsIn(dir), 1);
        EXPECT_FALSE(dir.exists("NETMAIL/1.MSG"));
        const std::string packet = dir.read("OUT/" + dir.list("OUT")[0]);
        EXPECT_NE(packet.find(part.substr(190) + '\0'), std::string::npos);
        continue;
      }
      EXPECT_TRUE(Logged(dir, "Message Still Being Written, Left For a Later Run -> NETMAIL\\1.MSG"));
      EXPECT_EQ(PacketsIn(dir), 0);
      EXPECT_EQ(dir.read("NETMAIL/1.MSG"), part);

      dir.write("NETMAIL/1.MSG", whole);  // the writer goes on and ends the text
      EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 2);
      ASSERT_EQ(PacketsIn(dir), 1);
      EXPECT_FALSE(dir.exists("NETMAIL/1.MSG"));
      const std::string packet = dir.read("OUT/" + dir.list("OUT")[0]);
      EXPECT_NE(packet.find(whole.substr(190)), std::string::npos);
    }
  }
}
