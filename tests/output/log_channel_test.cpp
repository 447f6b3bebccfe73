// The log takes control bytes in caret notation, so that a subject from
// another system can neither drive a terminal that shows the log nor forge
// a line of it. (The screen shows the same bytes as code-page glyphs.) It
// is a regular file of its own: never written through a link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/log_channel.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/test_support.h"

TEST(LogChannel, ControlBytesAreWrittenInCaretNotation) {
  struct Case {
    std::string text, logged;
  };
  const Case cases[] = {
      {"plain text \xc4\xb2 stays", "plain text \xc4\xb2 stays"},
      {"\x1b[2J", "^[[2J"},
      {"a\r\nb", "a^M^Jb"},
      {std::string("\0\x01\x1f\x7f", 4), "^@^A^_^?"},
      {"\t^", "^I^"},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleControls(c.text), c.logged);
}

TEST(LogChannel, ASubjectCannotForgeALogLine) {
  ScratchDir dir;
  WriteMailSystem(dir, MailMix(1, 0, 0, 0));
  TestMessage hostile;
  hostile.destNet = 250;
  hostile.destNode = 0;
  hostile.toUserName = "Sysop";
  hostile.subject = "PACKETS\\X\x1b[2J\r\nKilling Message -> NETMAIL\\1.MSG";
  dir.write("NETMAIL/5.MSG", StoredMessageBytes(hostile));
  RunInProcess(dir.path(), "");

  const std::string log = dir.read("NETSHIP.LOG");
  std::string controls;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto byte = static_cast<unsigned char>(log[i]);
    const bool lineEnd = log.compare(i, 2, "\r\n") == 0 || (byte == '\n' && i > 0 && log[i - 1] == '\r');
    if ((byte < 0x20 || byte == 0x7f) && !lineEnd) controls += log[i];
  }
  EXPECT_EQ(controls, "") << "raw control bytes in the log";
  const std::vector<std::string> lines = ReportLines(dir);
  const std::string moving = "MOVING Bundle -> PACKETS\\X^[[2J^M^JKilling Message -> NETMAIL\\1.MSG -> OUT\\1.MSG";
  EXPECT_NE(std::find(lines.begin(), lines.end(), moving), lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Killing Message -> NETMAIL\\1.MSG"), 1) << "only its own";
}

// Whoever may write the log's directory could point the log at a file of
// the sysop's (a shell start-up file, say): the run refuses it before any
// message is touched, and the file is neither written nor created. Only the
// log's own name is never followed; its directory may be a link.
TEST(LogChannel, TheLogIsNeverWrittenThroughALink) {
  struct Case {
    const char* what;
    std::string logFile;  // the LOGFILE: value
    std::string make;     // shell commands run in the scratch directory before the run
    std::string refusal;  // after "netship: cannot open log "; empty: the run goes on
  };
  const Case cases[] = {
      {"a link to an outside file", "NETSHIP.LOG", "ln -s outside/bashrc NETSHIP.LOG",
       "NETSHIP.LOG: a symbolic link"},
      {"a dangling link", "NETSHIP.LOG", "ln -s outside/new.rc NETSHIP.LOG", "NETSHIP.LOG: a symbolic link"},
      {"a link in another letter case", "netship.log", "ln -s outside/bashrc NetShip.Log",
       "netship.log: a symbolic link"},
      {"a hard link to an outside file", "NETSHIP.LOG", "ln outside/bashrc NETSHIP.LOG",
       "NETSHIP.LOG: a file with more than one link"},
      {"a link to a directory", "NETSHIP.LOG", "ln -s outside NETSHIP.LOG", "NETSHIP.LOG: a symbolic link"},
      {"a directory of the path that is a link", "logs/ship.log", "mkdir real && ln -s real logs", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MailDirs dirs = WriteMailSystem(dir, MailMix(2, 1, 0, 0));
    dirs.outside = "outside";
    dir.write("outside/bashrc", "echo hello\n");
    AddSettings(dir, {"LOGFILE: " + c.logFile});
    ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.make).exitCode, 0);
    const MailSnapshot before = TakeMailSnapshot(dirs);
    const ProcessResult run = RunProgram(dir.path(), "");
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(dir.list("outside"), std::vector<std::string>{"bashrc"});
    if (c.refusal.empty()) {
      EXPECT_EQ(run.exitCode, 2) << run.output;
      EXPECT_NE(dir.read("real/ship.log").find("NetShip v1.56"), std::string::npos);
      continue;
    }
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_NE(run.output.find("netship: cannot open log " + c.refusal + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(report.kept, 3) << Describe(report);
  }
}
