// What a sysop who does not watch the screen gets: each failure as one line
// on standard error (with its syslog level only under the journal, not
// again where standard error is the transcript itself), and with --quiet
// the log as always and nothing else but one summary line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "support/mail_system.h"
#include "support/test_support.h"

namespace {

constexpr const char* kClock = "2026-12-25 10:00:00";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The faulty program under a frozen clock in dir, its standard error as
// redirect says ("2>&1", or into a file).
ProcessResult RunWith(const ScratchDir& dir, const std::string& environment, const std::string& options,
                      const std::string& faults, const std::string& redirect) {
  return RunShell("{ cd " + Quoted(dir.path()) + " && " + environment + "NETSHIP_FAULTS=" + Quoted(faults) +
                  " NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0 faketime -f " + Quoted(kClock) + " " +
                  NETSHIP_FAULTY_BINARY + " " + options + " " + redirect + "; }");
}

}  // namespace

TEST(OperatorLines, EachFailureOnceOnStandardErrorWithItsFileAndReason) {
  struct Case {
    const char* what;
    std::string redirect;
    int journalInode;  // JOURNAL_STREAM: 0 unset, 1 standard error's, 2 another stream's
    std::string err;   // a pattern for what standard error holds
  };
  const std::string line = "netship: OUT/NS[0-9]{6}\\.PKT: Disk full\n";
  const Case cases[] = {
      {"into a file", "2>>err", 0, line},
      {"the journal", "2>>err", 1, "<3>" + line},
      {"another stream is the journal", "2>>err", 2, line},
      {"into the transcript itself", "2>&1", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteMailSystem(dir, {MailKind::Robot, MailKind::Routed});
    dir.write("err", "");
    struct stat err {};
    ::stat(dir.pathOf("err").c_str(), &err);
    const std::string journal = c.journalInode == 0 ? "" : "JOURNAL_STREAM=" + std::to_string(err.st_dev) + ":" +
                                                             std::to_string(err.st_ino + (c.journalInode - 1)) + " ";
    const ProcessResult run = RunWith(dir, journal, "", "write:1:ENOSPC:.PKT", c.redirect);
    EXPECT_EQ(run.exitCode, 2) << "a plain run keeps its exit codes";
    EXPECT_NE(run.output.find("Error Detected"), std::string::npos) << "the transcript still reports it";
    EXPECT_TRUE(std::regex_match(dir.read("err"), std::regex(c.err))) << dir.read("err");
  }
}

TEST(OperatorLines, QuietLogsAsAPlainRunAndSaysOnlyTheSummary) {
  ScratchDir plain;
  ScratchDir quiet;
  for (const ScratchDir* dir : {&plain, &quiet}) {
    WriteMailSystem(*dir, {MailKind::Robot, MailKind::Bundle, MailKind::Refused});
  }
  RunWith(plain, "", "", "", "");
  const ProcessResult run = RunWith(quiet, "", "--quiet", "", "");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output, "netship: packets 1, bundles 1, listed 0, failures 0\n");
  EXPECT_EQ(quiet.read("NETSHIP.LOG"), plain.read("NETSHIP.LOG"));
  // An idle run says nothing at all; the log still has its head.
  const ProcessResult idle = RunWith(quiet, "", "-q", "", "");
  EXPECT_EQ(idle.exitCode, 0);
  EXPECT_EQ(idle.output, "");
  EXPECT_GT(quiet.read("NETSHIP.LOG").size(), plain.read("NETSHIP.LOG").size());
}
