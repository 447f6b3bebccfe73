// The screen model under the output operations: placed text, line ends,
// wrapping, the scroll of rows 1-24 under the status row, and the log copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "errors/error_trap.h"
#include "output/console_view.h"
#include "output/log_channel.h"
#include "output/output.h"
#include "output/screen.h"
#include "platform/process/console.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetConsoleKind(platform::ConsoleKind::Silent);
    ResetRunState();
  }
};

}  // namespace

TEST_F(ScreenTest, WriteAtCentresWithoutMovingTheCursorOrColours) {
  struct Case {
    size_t length;
    int column;
  };
  // Halves go to the even neighbour: 33.5 -> 34 but 32.5 -> 32.
  const Case cases[] = {{13, 34}, {15, 32}, {24, 28}, {66, 7}, {68, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ResetScreen();
    setColors(12, 0);
    moveCursor(3, 5);
    writeAt(10, 0, 11, 1, std::string(c.length, 'x'));
    const std::string row = RowText(10);
    EXPECT_EQ(row.find('x'), static_cast<size_t>(c.column - 1));
    EXPECT_EQ(row.rfind('x'), static_cast<size_t>(c.column - 1 + c.length - 1));
    EXPECT_EQ(screen.cells[9][c.column - 1].textAttribute, 0x1B);
    EXPECT_EQ(screen.cells[9][c.column - 2].textAttribute, 0x07);
    screenLine("ab");
    EXPECT_EQ(RowText(3).substr(4, 2), "ab");
    EXPECT_EQ(screen.cells[2][4].textAttribute, 0x0C);
    EXPECT_EQ(screen.row, 4);
  }
}

TEST_F(ScreenTest, ReportTextAndReportLineMakeOneLogLine) {
  struct Case {
    std::string first, second;
    std::vector<std::string> rows;  // from row 1 on
  };
  const std::string a50(50, 'a'), b40(40, 'b');
  const Case cases[] = {
      {"A", "B", {"AB", "next", ""}},
      {a50, b40, {a50, b40, "next"}},  // the rest of the row is too short: the screen wraps
  };
  for (const Case& c : cases) {
    ResetScreen();
    ScratchDir dir;
    ASSERT_TRUE(OpenLogChannel(dir.pathOf("T.LOG")));
    reportText(c.first);
    reportLine(c.second);
    reportLine("next");
    CloseLogChannel();
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(ShownRow(row), c.rows[row - 1]) << row;
    EXPECT_EQ(CrLfLines(dir.read("T.LOG")), (std::vector<std::string>{c.first + c.second, "next"}));
  }
}

TEST_F(ScreenTest, LinesFillRowsAndWrap) {
  const std::string a80(80, 'a');
  screenLine(a80);  // fills row 1 exactly: one row, not two
  screenLine("b");
  screenLine(a80 + "c");
  screenText(std::string(70, 'd'));
  screenText(std::string(20, 'e'));  // does not fit after the d's: starts a new row
  EXPECT_EQ(ShownRow(1), a80);
  EXPECT_EQ(ShownRow(2), "b");
  EXPECT_EQ(ShownRow(3), a80);
  EXPECT_EQ(ShownRow(4), "c");
  EXPECT_EQ(ShownRow(5), std::string(70, 'd'));
  EXPECT_EQ(ShownRow(6), std::string(20, 'e'));
}

TEST_F(ScreenTest, LineEndOnTheStatusRowScrollsTheOutputRegionOnce) {
  for (int row = 1; row <= 24; ++row) writeAt(row, 1, 7, 0, "row " + std::to_string(row));
  writeAt(25, 1, 12, 0, "status");
  moveCursor(25, 1);
  screenLine("");
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(ShownRow(row), "row " + std::to_string(row + 1));
  EXPECT_EQ(ShownRow(24), "");
  EXPECT_EQ(ShownRow(25), "status");
  EXPECT_EQ(screen.row, 24);
  EXPECT_EQ(screen.column, 1);
  screenLine("last");  // a line end on row 24 scrolls the same way
  EXPECT_EQ(ShownRow(22), "row 24");
  EXPECT_EQ(ShownRow(23), "last");
  EXPECT_EQ(ShownRow(24), "");
  EXPECT_EQ(ShownRow(25), "status");
}

TEST_F(ScreenTest, ClearScreenKeepsTheStatusRow) {
  writeAt(25, 1, 12, 0, "status");
  screenLine("text");
  setColors(7, 1);
  clearScreen();
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(ShownRow(row), "") << row;
    EXPECT_EQ(screen.cells[row - 1][79].textAttribute, 0x17) << row;
  }
  EXPECT_EQ(ShownRow(25), "status");
  EXPECT_EQ(screen.cells[24][0].textAttribute, 0x0C);
  EXPECT_EQ(screen.row, 1);
  EXPECT_EQ(screen.column, 1);
}

// Rows 1-24 are a ring: after many scrolls every row still shows its line, in
// its colours, and the status row stays where it is.
TEST_F(ScreenTest, ManyScrollsKeepTheRowsInOrder) {
  writeAt(25, 1, 12, 0, "status");
  for (int line = 1; line <= 100; ++line) {
    setColors(line % 16, 0);
    screenLine("line " + std::to_string(line));
  }
  for (int row = 1; row <= 23; ++row) {
    const int line = 100 - 23 + row;
    EXPECT_EQ(ShownRow(row), "line " + std::to_string(line)) << row;
    EXPECT_EQ(screen.cells[row - 1][0].textAttribute, line % 16) << row;
  }
  EXPECT_EQ(ShownRow(24), "");
  EXPECT_EQ(screen.cells[23][0].textAttribute, 100 % 16) << "the new row in the colours of the line end";
  EXPECT_EQ(ShownRow(25), "status");
}

// The transcript: every completed row of rows 1-24 and every row that text was
// placed in, without trailing blanks, code page 437 as UTF-8; the status row
// never.
TEST_F(ScreenTest, TranscriptHoldsCompletedRowsAsUtf8) {
  ScratchDir dir;
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(dir.pathOf("transcript").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  platform::SetConsoleKind(platform::ConsoleKind::Transcript);
  ViewStart();
  writeAt(2, 0, 11, 0, "centred \xc4\xb0");
  screenLine("plain   ");
  screenText("part ");
  screenLine("\x01 end");
  screenLine(std::string(85, 'w'));  // wraps: two completed rows
  writeAt(25, 1, 12, 0, "status");
  moveCursor(25, 1);
  screenLine("");  // the status row's line end scrolls, but is not in the transcript
  ViewFinish();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  const std::string centred = std::string(34, ' ') + "centred \u2500\u2591";
  EXPECT_EQ(dir.read("transcript"), centred + "\n" +  // placed in row 2
                                        "plain\n" +   // row 1 completed
                                        "part \u263a end" + centred.substr(10) + "\n" +  // row 2 completed
                                        std::string(80, 'w') + "\n" + std::string(5, 'w') + "\n");
}
