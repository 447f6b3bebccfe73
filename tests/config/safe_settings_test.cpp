// Settings that cannot be safe, and settings that name no usable file: the
// run ends with 255 before the log is opened and before any message is
// touched, with one line; nothing ever waits on a FIFO or a device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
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
  std::vector<std::string> lines = NodeConfig(extra, {.packets = "PACKETS"});
  lines.push_back("NOROUTE:");
  lines.push_back("2:270/*");
  WriteConfig(dir, "netship.cfg", lines);
}

// Every name under the scratch directory with what it is: the bytes of a
// file, the target of a link, or a directory.
std::map<std::string, std::string> TreeOf(const ScratchDir& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = fs::relative(entry.path(), dir.path()).string();
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "directory";
    } else {
      tree[name] = dir.read(name);
    }
  }
  return tree;
}

}  // namespace

// Each clash a run refuses before it touches anything; the mailer's
// outbound (outb, its zone directory outb.003) and the log included.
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
      {"BINKLEY is OUTBOUND", {"BINKLEY: OUT"}, "BINKLEY: OUT Is OUTBOUND: OUT\\"},
      {"BINKLEY a link to OUTBOUND", {"BINKLEY: OUTLINK"}, "BINKLEY: OUTLINK Is OUTBOUND: OUT\\"},
      {"BINKLEY is PACKETS", {"BINKLEY: packets/"}, "BINKLEY: packets Is PACKETS: PACKETS\\"},
      {"BINKLEY inside NETMAIL", {"BINKLEY: NETMAIL/PKT"}, "BINKLEY: NETMAIL/PKT Is Inside NETMAIL: NETMAIL\\"},
      {"BINKLEY holding all three", {"BINKLEY: ."}, "BINKLEY: . Holds OUTBOUND: OUT\\"},
      {"a zone directory of BINKLEY is OUTBOUND", {"BINKLEY: outb", "OUTBOUND: outb.003"},
       "BINKLEY: outb Zone Directory outb.003 Is OUTBOUND: OUTB.003\\"},
      {"a zone directory of BINKLEY holds PACKETS", {"BINKLEY: outb", "PACKETS: outb.003\\in"},
       "BINKLEY: outb Zone Directory outb.003 Holds PACKETS: OUTB.003\\IN\\"},
      {"LOGFILE a stored message", {"LOGFILE: netmail\\1.msg"},
       "LOGFILE: NETMAIL\\1.MSG Is A Message Name In NETMAIL: NETMAIL\\"},
      {"LOGFILE a new message name", {"LOGFILE: NETMAIL\\900.Msg"},
       "LOGFILE: NETMAIL\\900.MSG Is A Message Name In NETMAIL: NETMAIL\\"},
      {"LOGFILE under PACKETS", {"LOGFILE: PACKETS\\OLD\\ship.log"},
       "LOGFILE: PACKETS\\OLD\\SHIP.LOG Is Inside PACKETS: PACKETS\\"},
      {"LOGFILE the uplink's flow file", {"BINKLEY: outb", "LOGFILE: outb/00fa0000.flo"},
       "LOGFILE: OUTB/00FA0000.FLO Is A Mailer Control Name In BINKLEY: outb"},
      {"LOGFILE a busy flag in a zone directory", {"BINKLEY: outb", "LOGFILE: outb.003/00FA0000.Bsy"},
       "LOGFILE: OUTB.003/00FA0000.BSY Is A Mailer Control Name In BINKLEY: outb Zone Directory outb.003"},
      {"LOGFILE a mailer packet", {"BINKLEY: outb", "LOGFILE: outb/00fa0000.CUT"},
       "LOGFILE: OUTB/00FA0000.CUT Is A Mailer Control Name In BINKLEY: outb"},
      {"LOGFILE a packet name in OUTBOUND with BINKLEY", {"BINKLEY: outb", "LOGFILE: OUT\\ns123456.pkt"},
       "LOGFILE: OUT\\NS123456.PKT Is A Packet Or Bundle Name In OUTBOUND: OUT\\"},
      {"LOGFILE a bundle name in OUTBOUND with BINKLEY", {"BINKLEY: outb", "LOGFILE: OUT\\0000ffff.mo0"},
       "LOGFILE: OUT\\0000FFFF.MO0 Is A Packet Or Bundle Name In OUTBOUND: OUT\\"},
      {"LOGFILE the node's record", {"LOGFILE: OUT\\.netship-record"},
       "LOGFILE: OUT\\.NETSHIP-RECORD Is A Name Of The Run's Own Files In OUTBOUND: OUT\\"},
      {"LOGFILE a working name in NETMAIL", {"LOGFILE: NETMAIL\\.Netship-99999-1.tmp"},
       "LOGFILE: NETMAIL\\.NETSHIP-99999-1.TMP Is A Name Of The Run's Own Files In NETMAIL: NETMAIL\\"},
      {"a log beside the messages is allowed", {"LOGFILE: NETMAIL\\netship.log"}, ""},
      {"the mailer's outbound beside the mail is allowed", {"BINKLEY: outb"}, ""},
      {"a log of another name there is allowed", {"BINKLEY: outb", "LOGFILE: outb/netship.log"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, MailMix(2, 1, 1, 0)));
    WriteConfigWith(dir, c.extra);
    for (const char* sub : {"OUT/PKT", "NETMAIL/PKT", "PACKETS/OLD", "outb", "outb.003/in"}) dir.makeDir(sub);
    ASSERT_EQ(::symlink("NETMAIL", dir.pathOf("MAILLINK").c_str()), 0);
    ASSERT_EQ(::symlink("OUT", dir.pathOf("OUTLINK").c_str()), 0);
    ASSERT_EQ(::link(dir.pathOf("netship.cfg").c_str(), dir.pathOf("cfg.link").c_str()), 0);
    const auto tree = TreeOf(dir);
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
    EXPECT_EQ(TreeOf(dir), tree) << "nothing is touched";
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
