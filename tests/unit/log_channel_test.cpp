// The log takes control bytes in caret notation, so that a subject from
// another system can neither drive a terminal that shows the log nor forge
// a line of it. (The screen shows the same bytes as code-page glyphs.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/log_channel.h"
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
