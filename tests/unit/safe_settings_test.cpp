// Settings that cannot be safe, and settings that name no usable file: the
// run ends with 255 before the log is opened and before any message is
// touched, with one line; nothing ever waits on a FIFO or a device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/screen.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/test_support.h"

namespace {

// The configuration WriteMailSystem writes, with these lines after its
// settings (a later line of a key wins) and before its NOROUTE section.
void WriteConfigWith(const ScratchDir& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> lines = {"NETMAIL: NETMAIL", "OUTBOUND: OUT", "PACKETS: PACKETS", "ZONE: 2",
                                    "NET: 250",         "NODE: 1",       "DEST: 2:250/0",    "AREAMGR: AreaFix",
                                    "FILEMGR: FileFix"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  lines.push_back("NOROUTE:");
  lines.push_back("2:270/*");
  WriteConfig(dir, "netship.cfg", lines);
}

}  // namespace

TEST(SafeSettings, ClashingDirectoriesAndALogOverTheConfigurationEndTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    std::string line;  // empty: the run goes on
  };
  const Case cases[] = {
      {"PACKETS is NETMAIL", {"PACKETS: netmail"}, "PACKETS: NETMAIL\\ Is NETMAIL: NETMAIL\\"},
      {"PACKETS is OUTBOUND", {"PACKETS: OUT"}, "PACKETS: OUT\\ Is OUTBOUND: OUT\\"},
      {"PACKETS holds both", {"PACKETS: ."}, "PACKETS: .\\ Holds NETMAIL: NETMAIL\\"},
      {"PACKETS a link to NETMAIL", {"PACKETS: MAILLINK"}, "PACKETS: MAILLINK\\ Is NETMAIL: NETMAIL\\"},
      {"NETMAIL is OUTBOUND", {"OUTBOUND: NETMAIL\\"}, "NETMAIL: NETMAIL\\ Is OUTBOUND: NETMAIL\\"},
      {"LOGFILE is the configuration", {"LOGFILE: NETSHIP.CFG"},
       "LOGFILE: NETSHIP.CFG Is The Configuration File netship.cfg"},
      {"LOGFILE a hard link to it", {"LOGFILE: cfg.link"}, "LOGFILE: CFG.LINK Is The Configuration File netship.cfg"},
      {"PACKETS inside OUTBOUND is allowed", {"PACKETS: OUT\\PKT"}, ""},
      {"PACKETS inside NETMAIL is allowed", {"PACKETS: NETMAIL\\PKT"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(2, 1, 1, 0)));
    WriteConfigWith(dir, c.extra);
    dir.makeDir("OUT/PKT");
    dir.makeDir("NETMAIL/PKT");
    ASSERT_EQ(::symlink("NETMAIL", dir.pathOf("MAILLINK").c_str()), 0);
    ASSERT_EQ(::link(dir.pathOf("netship.cfg").c_str(), dir.pathOf("cfg.link").c_str()), 0);
    const std::string config = dir.read("netship.cfg");
    const int exitCode = RunInProcess(dir.path(), "");
    const MailReport report = CheckMailInvariant(before);
    if (c.line.empty()) {
      EXPECT_EQ(exitCode, 2);
      EXPECT_EQ(report.kept, 1) << Describe(report);
      continue;
    }
    EXPECT_EQ(exitCode, 255);
    // One line, which may wrap onto the second row.
    const std::string shown = ShownRow(2).empty() ? ShownRow(1) : RowText(1) + ShownRow(2);
    EXPECT_EQ(shown, "Unsafe Settings: " + c.line + " - Nothing Done");
    EXPECT_EQ(ShownRow(3), "");
    EXPECT_EQ(report.kept, 4) << Describe(report);
    EXPECT_FALSE(dir.exists("NETSHIP.LOG"));
    EXPECT_EQ(dir.read("netship.cfg"), config);
  }
}

// Without a value PACKETS names no directory: before, it was the root, and a
// subject naming any file had it copied out and emptied.
TEST(SafeSettings, PacketsWithoutAValueMeansNoBundles) {
  ScratchDir dir;
  const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(1, 0, 0, 1)));
  WriteConfigWith(dir, {"PACKETS:"});
  dir.write("outside.txt", "not mail");
  // A message to the uplink whose subject names that file by its full path.
  TestMessage naming;
  naming.toUserName = "Sysop";
  naming.subject = dir.pathOf("outside.txt");
  for (char& c : naming.subject) c = c == '/' ? '\\' : c;
  ASSERT_LT(naming.subject.size(), 72u);
  dir.write("NETMAIL/9.MSG", StoredMessageBytes(naming));
  const auto run = RunProgram(dir.path(), "");
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_EQ(dir.read("outside.txt"), "not mail");
  const MailReport report = CheckMailInvariant(before);
  EXPECT_EQ(report.bundlesWaiting, 1) << Describe(report);
  for (const std::string& line : ReportLines(dir)) EXPECT_EQ(line.find("MOVING Bundle"), std::string::npos) << line;
}

// Special files never block a run, and a NUL in a setting names no file:
// each ends in time, the mail as it was.
TEST(SafeSettings, SpecialFilesAndNulsInSettingsNeverHangARun) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;  // config lines; "\1" stands for a NUL
    std::string tail;                // the command tail
    int exitCode;
    std::string shown;  // a text the screen transcript holds
  };
  const Case cases[] = {
      {"a device as the configuration", {}, "/dev/zero", 255, "Error Detected =  75  in Main Module"},
      {"a FIFO as the configuration", {}, "fifo", 255, "Error Detected =  75  in Main Module"},
      {"a FIFO as the log", {"LOGFILE: fifo"}, "", 255, "Error Detected =  75  in Main Module"},
      {"a device as the log", {"LOGFILE: /dev/null"}, "", 255, "Error Detected =  75  in Main Module"},
      {"a NUL in LOGFILE", {"LOGFILE: ship\1.log"}, "", 255, "Error Detected =  64  in Main Module"},
      {"a NUL in OUTBOUND", {"OUTBOUND: OUT\1X"}, "", 0, "Error Detected =  64  in Main Module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(2, 1, 0, 0)));
    std::vector<std::string> extra = c.extra;
    for (std::string& line : extra) {
      for (char& ch : line) ch = ch == '\1' ? '\0' : ch;
    }
    WriteConfigWith(dir, extra);
    ASSERT_EQ(::mkfifo(dir.pathOf("fifo").c_str(), 0644), 0);
    const auto run = RunShell("cd '" + dir.path() + "' && timeout 20 " + NETSHIP_BINARY + " " + c.tail);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.kept, 3) << Describe(report);
  }
}
