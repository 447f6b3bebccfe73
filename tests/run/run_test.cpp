#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "output/screen.h"
#include "run/run.h"
#include "support/mail_system.h"
#include "support/test_support.h"

namespace {

const std::string kTitleLine = std::string(24, ' ') + "NetShip v1.56";

}  // namespace

TEST(Run, EmptyConfigurationGivesHeaderAndExitZero) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {});
  EXPECT_EQ(RunInProcess(dir.path(), ""), 0);
  const auto log = CrLfLines(dir.read("NETSHIP.LOG"));
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1], kTitleLine);
  EXPECT_EQ(log[2], std::string(76, '='));
}

TEST(Run, CommandTailIsOnePath) {
  struct Case {
    std::string tail, path;
  };
  const Case cases[] = {
      {"", "netship.cfg"},
      {"   ", "netship.cfg"},
      {"  c:\\fido\\my.cfg", "C:\\FIDO\\MY.CFG"},
      {"my.cfg /x ", "MY.CFG /X "},  // two words, one path; trailing blanks stay
  };
  for (const Case& c : cases) EXPECT_EQ(ConfigurationPath(c.tail), c.path) << "[" << c.tail << "]";

  ScratchDir dir;
  WriteConfig(dir, "Sub/My.Cfg", {"LOGFILE: run.log"});
  EXPECT_EQ(RunInProcess(dir.path(), "  sub\\my.cfg"), 0);
  EXPECT_TRUE(dir.exists("run.log"));

  ScratchDir twoWords;
  WriteConfig(twoWords, "my.cfg", {});
  EXPECT_EQ(RunProgram(twoWords.path(), "my.cfg /x").exitCode, 255);
  EXPECT_EQ(twoWords.list(), std::vector<std::string>{"my.cfg"});
}

// Before the log is open a failure cannot be logged: the run ends with 255
// and leaves no log anywhere.
TEST(Run, FailuresBeforeTheLogEndTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> config;  // empty: no configuration file
    int code;
  };
  const Case cases[] = {
      {"no configuration file", {}, 53},
      {"LOGFILE in a missing directory", {"LOGFILE: nodir\\ship.log"}, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (!c.config.empty()) WriteConfig(dir, "netship.cfg", c.config);
    const auto before = dir.list();
    EXPECT_EQ(RunInProcess(dir.path(), ""), 255);
    EXPECT_EQ(dir.list(), before);
    EXPECT_EQ(ShownRow(4), "Error Detected =  " + std::to_string(c.code) + "  in Main Module");
  }
}

// A log that takes no line of the run's head ends the run before any mail
// is touched, with the start-up line that names it and why: the first line
// under a file-size limit, and a full disk at the first line of the log and
// at the first of the scan's head. Standard error alone is read: the
// transcript goes elsewhere.
TEST(Run, ALogThatTakesNoLineIsNamedOnStandardError) {
  struct Case {
    const char* what;
    std::string limit;   // run under this shell limit first
    std::string faults;  // with the fault-injection program: the line and its report's fail
    std::string reason;
  };
  const Case cases[] = {
      {"a file-size limit of 0", "ulimit -f 0 && ", "", "File too large"},
      {"a full disk at the first line", "", "write:1:ENOSPC:NETSHIP.LOG,write:2:ENOSPC:NETSHIP.LOG",
       "No space left on device"},
      {"a full disk at the scan's head", "", "write:4:ENOSPC:NETSHIP.LOG,write:5:ENOSPC:NETSHIP.LOG",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailDirs dirs = WriteMailSystem(dir, {MailKind::Robot});
    const MailSnapshot before = TakeMailSnapshot(dirs);
    const std::string program = c.faults.empty() ? std::string(NETSHIP_BINARY)
                                                 : "NETSHIP_FAULTS=" + c.faults + " " NETSHIP_FAULTY_BINARY;
    const ProcessResult run = RunShell("{ cd '" + dir.path() + "' && " + c.limit + program + " >/dev/null; }");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, "netship: cannot write log NETSHIP.LOG: " + c.reason + "\n");
    const MailReport report = CheckMailInvariant(before);
    EXPECT_EQ(report.kept, 1) << Describe(report);  // the message waits, untouched
    EXPECT_TRUE(dir.list("OUT").empty());
  }
}

TEST(Run, EachRunAppendsItsHeader) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {});
  ASSERT_EQ(RunInProcess(dir.path(), ""), 0);
  const auto first = CrLfLines(dir.read("NETSHIP.LOG"));
  ASSERT_EQ(RunInProcess(dir.path(), ""), 0);
  const auto both = CrLfLines(dir.read("NETSHIP.LOG"));
  ASSERT_EQ(both.size(), 2 * first.size());
  for (size_t start : {size_t{0}, first.size()}) {
    EXPECT_EQ(both[start], "");
    EXPECT_EQ(both[start + 1], kTitleLine);
  }
}

// A run in the same process after one that packed and moved, with DEBUG and
// DELETE:OFF, keeps nothing of it: no status, no setting, no screen row.
TEST(Run, NothingOfAnEarlierRunInTheProcessRemains) {
  ScratchDir busy;
  WriteMailSystem(busy, {MailKind::Robot, MailKind::Bundle}, true);
  busy.write("netship.cfg", "DEBUG:ON\r\n" + busy.read("netship.cfg"));
  ASSERT_EQ(RunInProcess(busy.path(), ""), 3);
  ScratchDir idle;
  WriteConfig(idle, "netship.cfg", {});
  EXPECT_EQ(RunInProcess(idle.path(), ""), 0);
  const std::vector<std::string> log = CrLfLines(idle.read("NETSHIP.LOG"));
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("Messages Will Not Be Deleted"), std::string::npos) << line;
    EXPECT_EQ(line.find("Starting Scan of:"), std::string::npos) << line;
  }
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(ShownRow(row).find("NETMAIL"), std::string::npos) << row;
}

// Two mail systems whose OUTBOUND is written alike (OUT, relative), run one
// after the other in one process: each run looks through its own OUT for
// the working file a killed run left there, though the text naming the
// directory is the same.
TEST(Run, EachRunInTheProcessSweepsItsOwnOutbound) {
  const std::string leftover = ".netship-2147483000-1.tmp";  // its process long gone
  ScratchDir one, two;
  for (const ScratchDir* dir : {&one, &two}) {
    WriteMailSystem(*dir, {MailKind::Robot});
    dir->write("OUT/" + leftover, "half a packet");
    ASSERT_EQ(RunInProcess(dir->path(), ""), 2);
    EXPECT_FALSE(dir->exists("OUT/" + leftover)) << dir->path();
  }
}

TEST(Run, LogFileSettingLeavesTheDefaultLogAlone) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {"LogFile: other.log"});
  dir.write("NETSHIP.LOG", "old\r\n");
  ASSERT_EQ(RunInProcess(dir.path(), ""), 0);
  EXPECT_EQ(dir.read("NETSHIP.LOG"), "old\r\n");
  const auto log = CrLfLines(dir.read("other.log"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], kTitleLine);
}

// Start-up leaves the banner on rows 21-23 and the cursor on blank row 24;
// the scan of an empty NetMail directory then pushes it up by its four
// lines and the line end that clears the status row.
TEST(Run, BannerStandsAboveTheScanLines) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {"NETMAIL: empty"});
  dir.makeDir("empty");
  ASSERT_EQ(RunInProcess(dir.path(), ""), 0);
  const int top = 21 - 5;
  struct BannerRow {
    std::string text;  // empty: the credit line, of any wording
    int column;
    std::uint8_t attribute;
  };
  const BannerRow banner[] = {
      {"NetShip v1.56", 34, 0x0B},
      {"", 0, 0x07},
      {std::string(68, '\xc4'), 6, 0x09},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(top + i);
    const std::string row = RowText(top + i);
    const size_t first = row.find_first_not_of(' ');
    ASSERT_NE(first, std::string::npos);
    const size_t last = row.find_last_not_of(' ');
    if (banner[i].text.empty()) {
      const double length = static_cast<double>(last - first + 1);
      EXPECT_LE(length, 78);
      EXPECT_LE(std::abs(static_cast<double>(first + 1) - (80 - length) / 2), 0.5);  // centred like the others
    } else {
      EXPECT_EQ(row.substr(first, last - first + 1), banner[i].text);
      EXPECT_EQ(static_cast<int>(first) + 1, banner[i].column);
    }
    EXPECT_EQ(screen.cells[top + i - 1][first].textAttribute, banner[i].attribute);
  }
  EXPECT_EQ(ShownRow(top + 3), "No matching files");
  EXPECT_EQ(ShownRow(top + 5), std::string(15, ' ') + "Gathering & Sorting NetMail Messages - Please Wait");
  for (int row : {top - 1, top + 4, top + 6, 23, 24, 25}) EXPECT_EQ(ShownRow(row), "") << row;
  EXPECT_EQ(screen.row, 24);
  EXPECT_EQ(screen.column, 1);
}

// A log the run creates gets the name as the configuration writes it; an
// existing log is found whatever its letter case, and extended.
TEST(Run, LogNameAsWritten) {
  struct Case {
    const char* what;
    std::string logLine, existing;  // existing: a log already there, holding "old"
    std::vector<std::string> after;  // the names in the directory after the run
    std::string written;             // the log that holds the run
  };
  const Case cases[] = {
      {"created as written, in an existing directory of other case", "LOGFILE: Logs/NetShip.log", "",
       {"LOGS", "netship.cfg"}, "LOGS/NetShip.log"},
      {"an existing log in capitals is extended", "LOGFILE: netship.log", "NETSHIP.LOG",
       {"NETSHIP.LOG", "netship.cfg"}, "NETSHIP.LOG"},
      {"without LOGFILE: the default name", "", "", {"NETSHIP.LOG", "netship.cfg"}, "NETSHIP.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.makeDir("LOGS");
    WriteConfig(dir, "netship.cfg", {c.logLine});
    if (!c.existing.empty()) dir.write(c.existing, "old\r\n");
    ASSERT_EQ(RunInProcess(dir.path(), ""), 0);
    auto names = dir.list();
    if (c.written.rfind("LOGS/", 0) != 0) names.erase(std::find(names.begin(), names.end(), "LOGS"));
    EXPECT_EQ(names, c.after);
    const auto log = CrLfLines(dir.read(c.written));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], c.existing.empty() ? "" : "old");
  }
}

// Standard output thrown away (a batch's >/dev/null) makes no transcript,
// and changes nothing else: the log is the one a run with a transcript
// writes, and a failure still reaches standard error.
TEST(Run, OutputThrownAwayLeavesLogAndErrorsAsTheyAre) {
  std::string logs[2];
  std::string errors[2];
  const char* outputs[2] = {"> transcript.txt", "> /dev/null"};
  for (int n = 0; n < 2; ++n) {
    ScratchDir dir;
    WriteMailSystem(dir, MailMix(2, 2, 1, 1));
    // A second link makes the message another program's to judge: refused.
    ASSERT_EQ(::link(dir.pathOf("NETMAIL/1.MSG").c_str(), dir.pathOf("NETMAIL/99.MSG").c_str()), 0);
    const ProcessResult result =
        RunShell("cd '" + dir.path() + "' && { NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0 " +
                 "faketime -f '2026-03-01 08:00:00' " + NETSHIP_BINARY + " " + outputs[n] + " 2> errors.txt; }");
    EXPECT_EQ(result.exitCode, 3) << outputs[n];
    logs[n] = dir.read("NETSHIP.LOG");
    errors[n] = dir.read("errors.txt");
    if (n == 0) {
      EXPECT_FALSE(dir.read("transcript.txt").empty());
    }
  }
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(errors[1], errors[0]);
  EXPECT_NE(errors[1].find("99.MSG"), std::string::npos) << errors[1];
}
