// The scan of the NetMail directory: which messages a run takes, in what
// order, how it reads them, and what it shows and logs on the way.
#include "netmail/scan_netmail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "output/screen.h"
#include "platform/directories/directory.h"
#include "platform/fault_seam.h"
#include "support/message_builder.h"
#include "support/test_support.h"

namespace {

const std::string kExamining = "Examaning Message -> ";

void WriteScanConfig(const ScratchDir& dir, const std::vector<std::string>& extra = {}) {
  WriteConfig(dir, "netship.cfg", NodeConfig(extra));
  dir.makeDir("OUT");
}

// A message to the uplink's sysop: examined and dispatched, never packed.
std::string PlainMessage() {
  TestMessage message;
  message.toUserName = "Sysop";
  return StoredMessageBytes(message);
}

std::vector<std::string> LogLines(const ScratchDir& dir) { return CrLfLines(dir.read("NETSHIP.LOG")); }

// The log after the program's header and the scan's run head.
// The entry names in the order the run examined them.
std::vector<std::string> Examined(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& line : LogLines(dir)) {
    if (line.rfind(kExamining + "NETMAIL\\", 0) == 0) names.push_back(line.substr(kExamining.size() + 8));
  }
  return names;
}

// The names as the directory search yields them, in its order.
std::vector<std::string> DirectoryOrder(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (int code = platform::FindFirstMatch(dir.pathOf("NETMAIL/*.MSG"), 0); code == 0;
       code = platform::FindNextMatch()) {
    char buffer[12];
    names.emplace_back(buffer, static_cast<size_t>(platform::FoundName(buffer, sizeof buffer)));
  }
  return names;
}

int ScreenRowOf(const std::string& text) {
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string shown = RowText(row);
    shown.erase(shown.find_last_not_of(' ') + 1);
    if (shown == text) return row;
  }
  return 0;
}

}  // namespace

TEST(Scan, OrderByMessageNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"numbers, not text", {"10.MSG", "2.MSG", "1.MSG"}, {"1.MSG", "2.MSG", "10.MSG"}},
      {"no digits is 0, lower case found", {"2.msg", "1.MSG", "ABC.MSG", "-3.Msg"}, {"-3.MSG", "ABC.MSG", "1.MSG", "2.MSG"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteScanConfig(dir);
    for (const auto& name : c.files) dir.write("NETMAIL/" + name, PlainMessage());
    EXPECT_EQ(RunInProcess(dir.path(), ""), 0) << c.what;
    EXPECT_EQ(Examined(dir), c.expected) << c.what;
  }
}

TEST(Scan, EqualNumbersKeepDirectoryOrder) {
  ScratchDir dir;
  WriteScanConfig(dir);
  for (const char* name : {"10.MSG", "0010.MSG", "010.MSG", "00010.MSG", "9.MSG", "11.MSG"}) {
    dir.write(std::string("NETMAIL/") + name, PlainMessage());
  }
  std::vector<std::string> expected = {"9.MSG"};
  for (const auto& name : DirectoryOrder(dir)) {
    if (name != "9.MSG" && name != "11.MSG") expected.push_back(name);
  }
  expected.push_back("11.MSG");
  RunInProcess(dir.path(), "");
  EXPECT_EQ(Examined(dir), expected);
}

// The bar of each pass. Halves of a percent go to the even neighbour; the
// fraction is single precision, so 15/1000 is a little below 1.5 percent.
TEST(Scan, ProgressCells) {
  struct Case {
    size_t pass, count;
    int cells;
  };
  const Case cases[] = {
      {1, 1, 80},   {1, 200, 0},  {2, 200, 1},   {200, 200, 80}, {1, 2, 40},   {1, 8, 10},
      {3, 8, 30},   {5, 8, 50},   {1, 3, 26},    {2, 3, 54},     {1, 1000, 0}, {999, 1000, 80},
      {13, 1000, 1}, {15, 1000, 1}, {500, 1000, 40},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressCells(c.pass, c.count), c.cells) << c.pass << "/" << c.count;
}

TEST(Scan, NothingToScan) {
  struct Case {
    const char* what;
    bool makeDirectory;
    std::vector<std::string> extra;
    std::vector<std::string> reportLines;
  };
  std::vector<std::string> noRoute = {"NOROUTE:"};
  for (int i = 0; i < 103; ++i) noRoute.push_back("1:" + std::to_string(i) + "/*");
  const Case cases[] = {
      {"empty directory", true, {}, {}},
      {"missing directory, messages kept", false, {"DELETE:OFF"}, {}},
      {"NOROUTE lines beyond the table", true, noRoute, {"NOROUTE Table Full - 3 Lines Beyond 100 Ignored"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteScanConfig(dir, c.extra);
    if (c.makeDirectory) dir.makeDir("NETMAIL");
    dir.write("NETMAIL.MSG", PlainMessage());  // not in the NetMail directory
    EXPECT_EQ(RunInProcess(dir.path(), ""), 0) << c.what;

    const auto log = LogLines(dir);
    const bool keeps = !c.extra.empty() && c.extra[0] == "DELETE:OFF";
    ASSERT_EQ(log.size(), (keeps ? 6u : 5u) + c.reportLines.size()) << c.what;
    EXPECT_TRUE(std::regex_match(log[3], std::regex(" {25}\\d\\d-\\d\\d-\\d{4} <\\*> \\d\\d:\\d\\d:\\d\\d"))) << log[3];
    if (keeps) {
      EXPECT_EQ(log[4], std::string(15, ' ') + "Messages Will Not Be Deleted During This Run");
    }
    EXPECT_EQ(ReportLines(dir), c.reportLines) << c.what;

    const int noMatch = ScreenRowOf("No matching files");
    ASSERT_GT(noMatch, 0) << c.what;
    EXPECT_EQ(RowText(noMatch + 1), std::string(80, ' '));
    EXPECT_EQ(ScreenRowOf(std::string(15, ' ') + "Gathering & Sorting NetMail Messages - Please Wait"), noMatch + 2);
    EXPECT_EQ(RowText(25), std::string(80, ' ')) << c.what;
    EXPECT_EQ(screen.cells[24][0].textAttribute, 0x07) << c.what;
  }
}

TEST(Scan, DebugLines) {
  ScratchDir dir;
  WriteScanConfig(dir, {"DEBUG:ON"});
  for (int n = 1; n <= 7; ++n) dir.write("NETMAIL/" + std::to_string(n) + ".msg", PlainMessage());
  const std::vector<std::string> yielded = DirectoryOrder(dir);
  RunInProcess(dir.path(), "");
  const auto lines = ReportLines(dir);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Starting Scan of: NETMAIL\\*.msg");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 8), yielded);
  EXPECT_EQ(lines[8], "Found  7 matches.");
  EXPECT_EQ(lines[9], kExamining + "NETMAIL\\1.MSG");
  EXPECT_GT(ScreenRowOf("Found  7 matches."), 0);
}

// Over the limit only the header is read: the robot message is not packed
// and stays; at the limit the whole body goes into the packet.
TEST(Scan, SizeLimit) {
  for (const size_t size : {size_t{32765}, size_t{32766}}) {
    ScratchDir dir;
    WriteScanConfig(dir);
    TestMessage message;
    message.body = std::string(size - 191, 'x') + '\0';
    dir.write("NETMAIL/1.MSG", StoredMessageBytes(message));
    const int exitCode = RunInProcess(dir.path(), "");
    const auto lines = ReportLines(dir);
    const bool over = size > 32765;
    EXPECT_EQ(exitCode, over ? 0 : 2) << size;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MESSAGE BODY EXCEEDS MAXIMUM SIZE -> NETMAIL\\1.MSG"),
              over ? 1 : 0)
        << size;
    EXPECT_EQ(Examined(dir), std::vector<std::string>{"1.MSG"}) << size;
    EXPECT_EQ(dir.exists("NETMAIL/1.MSG"), over) << size;
    const auto packets = dir.list("OUT");
    ASSERT_EQ(packets.size(), over ? 0u : 1u) << size;
    if (!over) {
      EXPECT_NE(dir.read("OUT/" + packets[0]).find(message.body), std::string::npos);
    }
  }
}

// A message whose header cannot be read is reported and left alone; the
// messages around it are handled as usual.
TEST(Scan, UnreadableHeaderIsNotDispatched) {
  struct Case {
    const char* what;
    std::string faults;
    bool shortFile;
    bool lockedByOther;
    std::string errorLine;
  };
  const Case cases[] = {
      {"shorter than a header", "", true, false, "Error Detected =  62  in Main Module"},
      {"locked by another program", "", false, true, "Error Detected =  70  in Main Module"},
      {"vanished", "open:1:ENOENT:2.MSG", false, false, "Error Detected =  53  in Main Module"},
      {"read error", "read:1:EIO:2.MSG", false, false, "Error Detected =  57  in Main Module"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteScanConfig(dir, {"DELETE:OFF"});
    TestMessage robot;  // packed when dispatched
    for (const char* name : {"1.MSG", "2.MSG", "3.MSG"}) dir.write(std::string("NETMAIL/") + name, StoredMessageBytes(robot));
    const std::string second = c.shortFile ? StoredMessageBytes(robot).substr(0, 189) : dir.read("NETMAIL/2.MSG");
    dir.write("NETMAIL/2.MSG", second);

    int holder = -1;
    if (c.lockedByOther) {
      holder = ::open(dir.pathOf("NETMAIL/2.MSG").c_str(), O_RDWR);
      struct flock region {};
      region.l_type = F_WRLCK;
      region.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(holder, F_SETLK, &region), 0);
    }
    const ProcessResult result = RunProgram(dir.path(), "", RunOptions{.fakeTime = "", .faults = c.faults, .actions = {}});
    if (holder >= 0) ::close(holder);

    EXPECT_EQ(result.exitCode, 2) << c.what << result.output;
    EXPECT_EQ(Examined(dir), (std::vector<std::string>{"1.MSG", "3.MSG"})) << c.what;
    const auto lines = ReportLines(dir);
    const auto error = std::find(lines.begin(), lines.end(), c.errorLine);
    ASSERT_NE(error, lines.end()) << c.what;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Skipping Unreadable Message -> NETMAIL\\2.MSG"), 1) << c.what;
    EXPECT_EQ(dir.list("OUT").size(), 2u) << c.what;
    EXPECT_EQ(dir.read("NETMAIL/2.MSG"), second) << c.what;
  }
}

// Every message is handled in one run, in lists of at most 1000: the 1000
// lowest first (of equal numbers at the cut, the lowest names on disk), then
// a fresh listing above the last one handled, which also takes a message
// that arrived meanwhile with a higher number; one with a lower number is
// taken once the lists are done.
TEST(Scan, MoreThanAThousandMessagesInSuccessiveLists) {
  ScratchDir dir;
  WriteScanConfig(dir);
  const std::string message = PlainMessage();
  for (int n = 1004; n >= 1; --n) {
    if (n != 1000) dir.write("NETMAIL/" + std::to_string(n) + ".MSG", message);
  }
  for (const char* name : {"1000.MSG", "01000.MSG", "001000.MSG"}) dir.write(std::string("NETMAIL/") + name, message);
  std::vector<std::string> expected;
  for (int n = 1; n < 1000; ++n) expected.push_back(std::to_string(n) + ".MSG");
  expected.push_back("001000.MSG");
  for (const auto& name : DirectoryOrder(dir)) {
    if (name == "1000.MSG" || name == "01000.MSG") expected.push_back(name);
  }
  // 0.MSG came after the listing that would have taken it: the run looks for it before it ends.
  for (const char* name : {"1001.MSG", "1002.MSG", "1003.MSG", "1004.MSG", "2000.MSG", "0.MSG"}) expected.push_back(name);
  platform::ActAtOperation(platform::FileOp::Open, 1, [&] {
    dir.write("NETMAIL/2000.MSG", message);
    dir.write("NETMAIL/0.MSG", message);
  }, "500.MSG");

  RunInProcess(dir.path(), "");
  platform::ClearFaults();
  EXPECT_EQ(Examined(dir), expected);
  const auto lines = ReportLines(dir);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("List Full") != std::string::npos; }), 0);
  EXPECT_EQ(RowText(25), std::string(80, ' '));
}

// Lists after the first are taken from what the first listing held above
// it while no mail came since: what another program deleted or moved away
// meanwhile is not looked for, as a fresh listing would not hold it, and
// each list is announced as a fresh listing announces it.
TEST(Scan, ListsBeyondTheFirstLeaveOutWhatAnotherProgramTookAway) {
  ScratchDir dir;
  WriteScanConfig(dir, {"DEBUG:ON"});
  const std::string message = PlainMessage();
  for (int n = 1; n <= 2100; ++n) dir.write("NETMAIL/" + std::to_string(n) + ".MSG", message);
  platform::ActAtOperation(platform::FileOp::Open, 1, [&] {
    std::filesystem::remove(dir.pathOf("NETMAIL/1500.MSG"));
    std::filesystem::rename(dir.pathOf("NETMAIL/2050.MSG"), dir.pathOf("NETMAIL/2050.OLD"));
  }, "500.MSG");

  const int exitCode = RunInProcess(dir.path(), "");
  platform::ClearFaults();
  EXPECT_EQ(exitCode, 0);
  std::vector<std::string> expected;
  for (int n = 1; n <= 2100; ++n) {
    if (n != 1500 && n != 2050) expected.push_back(std::to_string(n) + ".MSG");
  }
  EXPECT_EQ(Examined(dir), expected);
  const auto log = LogLines(dir);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Starting Scan of: ", 0) == 0; }),
            3);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("Unreadable") != std::string::npos; }),
            0);
}

// Mail that comes into NETMAIL during a run, after its listing: a path unit
// starts no run for it, so the run takes it before it ends, under a name of
// its own or one the run has just deleted; its own deletes and what it left
// bring no second look.
TEST(Scan, MailThatArrivesDuringTheRunIsTakenBeforeItEnds) {
  struct Case {
    const char* what;
    platform::FileOp op;
    const char* pathPart;
    std::string arrives;  // a shell command in the node, before that operation
    std::vector<std::string> examined;
    int listings;
  };
  const Case cases[] = {
      {"nothing arrives", platform::FileOp::Open, "1.MSG", "", {"1.MSG", "2.MSG", "3.MSG"}, 1},
      {"posted under a higher number", platform::FileOp::Open, "2.MSG", "cp robot NETMAIL/7.MSG",
       {"1.MSG", "2.MSG", "3.MSG", "7.MSG"}, 2},
      {"moved in under a dot name's rename", platform::FileOp::Open, "3.MSG",
       "cp robot NETMAIL/.post && mv NETMAIL/.post NETMAIL/4.MSG", {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}, 2},
      {"under the name of a message the run deleted", platform::FileOp::Delete, "3.MSG",
       "cp robot NETMAIL/1.MSG", {"1.MSG", "2.MSG", "3.MSG", "1.MSG"}, 2},
      {"no message", platform::FileOp::Open, "2.MSG", "echo note > NETMAIL/NOTE.TXT", {"1.MSG", "2.MSG", "3.MSG"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteScanConfig(dir, {"DEBUG:ON"});
    dir.makeDir("NETMAIL");
    dir.write("robot", StoredMessageBytes(TestMessage{}));
    dir.write("NETMAIL/1.MSG", dir.read("robot"));
    dir.write("NETMAIL/2.MSG", PlainMessage());  // left: the uplink's sysop
    dir.write("NETMAIL/3.MSG", dir.read("robot"));
    if (!c.arrives.empty()) {
      platform::ActAtOperation(c.op, 1, [&] { ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.arrives).exitCode, 0); },
                               c.pathPart);
    }
    EXPECT_EQ(RunInProcess(dir.path(), ""), 2);
    platform::ClearFaults();
    EXPECT_EQ(Examined(dir), c.examined);
    const auto log = LogLines(dir);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Starting Scan of: ", 0) == 0; }),
              c.listings);
    std::vector<std::string> left = dir.list("NETMAIL");
    std::erase(left, "NOTE.TXT");
    EXPECT_EQ(left, std::vector<std::string>{"2.MSG"});
    EXPECT_EQ(dir.list("OUT").size(), c.examined.size() - 1);
  }
}
