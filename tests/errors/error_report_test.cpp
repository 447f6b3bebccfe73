// The error report as the screen model and the log receive it, the silent
// codes, and the failure during a report that ends the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "output/output.h"
#include "platform/fault_seam.h"
#include "support/scratch_log_fixture.h"

namespace {

const std::string kDetected53 = "Error Detected =  53  in Main Module";

std::string Padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

class ErrorReportTest : public ScratchLogTest {
 protected:
  void TearDown() override {
    ScratchLogTest::TearDown();
    platform::ClearFaults();
    ArmErrorTrap();  // no device failure left for later tests
  }
};

}  // namespace

TEST_F(ErrorReportTest, FileNotFoundLayout) {
  writeAt(12, 1, 7, 0, "earlier text");
  ErrorTrap(53);

  const std::string blanks37(37, ' ');
  for (int row = 1; row <= 24; ++row) {
    std::string expected;
    if (row == 4) expected = kDetected53;
    if (row == 6) expected = "File not found";
    if (row == 7 || row == 9) expected = blanks37;
    if (row == 8) expected = "    No Corrective Action Taken...    ";
    EXPECT_EQ(RowText(row), Padded(expected)) << row;
    for (int column = 1; column <= 80; ++column) {
      const int attribute = row == 6 && column <= 14 ? 0x1E : 0x17;  // yellow or light grey on blue
      ASSERT_EQ(screen.cells[row - 1][column - 1].textAttribute, attribute) << row << "," << column;
    }
  }
  EXPECT_EQ(RowText(25), Padded("Mode: Main Module Error Handler "));
  for (const Cell& cell : screen.cells[24]) ASSERT_EQ(cell.textAttribute, 0x47);  // light grey on red

  EXPECT_EQ(Log(), (std::vector<std::string>{kDetected53, "ERROR: File not found"}));
  screenLine("after");  // the run goes on below the report, light grey on black
  EXPECT_EQ(RowText(10).substr(0, 5), "after");
  EXPECT_EQ(screen.cells[9][0].textAttribute, 0x07);
}

TEST_F(ErrorReportTest, TextsByCode) {
  struct Case {
    ErrorCode code;
    std::string screenText;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {53, "File not found", {kDetected53, "ERROR: File not found"}},
      {6, " Overflow", {"Error Detected =  6  in Main Module", "ERROR: Overflow"}},
      {13, "Type mismatch", {"Error Detected =  13  in Main Module"}},
      {60, "Unprintable error", {"Error Detected =  60  in Main Module", "Unprintable error"}},
      {150, "Undefined Internal Error", {"Error Detected =  150  in Main Module"}},
      {205, "Special Error 205", {"Error Detected =  205  in Main Module"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CloseLogChannel();
    logDir.write("T.LOG", "");
    ASSERT_TRUE(OpenLogChannel(logDir.pathOf("T.LOG")));
    ErrorTrap(c.code);
    EXPECT_EQ(RowText(6), Padded(c.screenText));
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(ErrorReportTest, DeviceFaultAndOutOfPaperAreSilent) {
  screenLine("before");
  for (ErrorCode code : {25, 27}) {
    const Screen before = screen;
    ErrorTrap(code);
    EXPECT_EQ(std::memcmp(&before.cells, &screen.cells, sizeof screen.cells), 0) << code;
    EXPECT_EQ(screen.row, before.row);
  }
  EXPECT_TRUE(Log().empty());
  ErrorTrap(53);  // the trap is idle again: the next failure is reported
  EXPECT_EQ(Log(), (std::vector<std::string>{kDetected53, "ERROR: File not found"}));
}

// A failure while a report is made shows one more line and ends the run.
TEST_F(ErrorReportTest, FailureDuringAReportEndsTheRun) {
  struct Case {
    const char* what;
    bool logOpen;
    std::string detected;  // row 4
    std::string fatalText;  // on row 5
  };
  const Case cases[] = {
      {"no log open yet", false, kDetected53, "Bad file name or number"},
      {"the disk is full", true, "Error Detected =  61  in Main Module", "Disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetScreen();
    int exitCode = -1;
    try {
      if (c.logOpen) {
        platform::InjectFault(platform::FileOp::Write, 1, ENOSPC);
        platform::InjectFault(platform::FileOp::Write, 2, ENOSPC);
        reportLine("a line that cannot be logged");
      } else {
        CloseLogChannel();
        ErrorTrap(53);
      }
    } catch (const RunStopped& stop) {
      exitCode = stop.exitCode;
    }
    EXPECT_EQ(exitCode, 255);
    EXPECT_EQ(RowText(4).substr(0, c.detected.size()), c.detected);
    EXPECT_EQ(RowText(5).substr(0, c.fatalText.size()), c.fatalText);
    EXPECT_EQ(RowText(6), Padded(""));
    platform::ClearFaults();
  }
}
