// The clock texts as numbers: field readers, day numbers with their short
// forms and the 1583 floor, seconds since 1980 and the end of a run whose
// clock lies outside 1980 to 2047.
#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "errors/error_trap.h"
#include "output/log_channel.h"
#include "output/screen.h"
#include "platform/process/console.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

const std::string kRangeMessage = "TimeDate2Second: Not in range 1980 to 2047";

// Reads single fields through a table of function pointers, so readers of dates and of times share
// one loop.
TEST(Calendar, FieldReaders) {
  struct Case {
    std::int16_t (*reader)(std::string_view);
    const char* text;
    int value;
  };
  // An exact half goes to the even second: 2.5 gives 2, 3.5 gives 4. The year 05 becomes 1905
  // while a lone 5 stays 5, and a field that is absent or starts with no number gives 0.
  const Case cases[] = {
      {MonthOf, "06-15-1997", 6},    {DayOf, "06-15-1997", 15},      {YearOf, "06-15-1997", 1997},
      {YearOf, "01-01-05", 1905},    {YearOf, "01-01-2005", 2005},   {YearOf, "01-01-5", 5},
      {HourOf, "23:59:58", 23},      {MinuteOf, "23:59:58", 59},     {SecondOf, "23:59:58", 58},
      {MonthOf, "13-40-1997", 13},   {DayOf, "13-40-1997", 40},      // no range check
      {MonthOf, " 7-01-1997", 7},    {MonthOf, "1x-01-1997", 1},     {MonthOf, "ab-01-1997", 0},
      {MonthOf, "-3-01-1997", -3},   {SecondOf, "00:00:2.5", 2},     {SecondOf, "00:00:3.5", 4},
      {SecondOf, "00:00:7.51", 8},   {HourOf, "", 0},                {SecondOf, "00:00", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reader(c.text), c.value) << '"' << c.text << '"';
}

TEST(Calendar, DayNumbers) {
  struct Case {
    const char* date;
    DayNumber dayNumber;
  };
  // The long and short spellings of one day must agree, and every year before 1583 is taken as
  // 1583, so 10-15-0001 equals 10-15-1583. 1900 has no leap day: its February 29 falls on March 1.
  const Case cases[] = {
      {"01-01-1980", 2444240}, {"03-01-2000", 2451605}, {"02-29-2000", 2451604}, {"12-31-2047", 2469076},
      {"06-15-1997", 2450615}, {"06-15-97", 2450615},   {"6-15-1997", 2450615},  {"6-15-97", 2450615},
      {"06-5-1997", 2450605},  {"6-5-1997", 2450605},   {"12-5-1997", 2450788},  {"10-15-1583", 2299526},
      {"10-15-1582", 2299526}, {"10-15-0001", 2299526}, {"02-29-1900", 2415080}, {"03-01-1900", 2415080},
      {"01-15-2026", 2461056},
  };
  for (const Case& c : cases) EXPECT_EQ(DateToDayNumber(c.date), c.dayNumber) << c.date;

  // The caller's text is read, not normalised in place.
  const std::string shortForm = "6-5-1997";
  DateToDayNumber(shortForm);
  EXPECT_EQ(shortForm, "6-5-1997");
}

TEST(Calendar, SecondsSince1980) {
  struct Case {
    const char* time;
    const char* date;
    SecondsSince1980 seconds;
  };
  // A value is the days since 01-01-1980 times 86400 plus the seconds of the day: 03-01-2000 is
  // 2451605 - 2444240 = 7365 days, hence 636336000. 24:00:00 is accepted and equals the next day's
  // midnight.
  const Case cases[] = {
      {"00:00:00", "01-01-1980", 0},
      {"12:34:56", "01-01-1980", 45296},
      {"00:00:00", "03-01-2000", 636336000},
      {"23:59:59", "12-31-2047", 2145916799},
      {"24:00:00", "12-31-2047", 2145916800},  // the last half second of the day
      {"24:00:00", "06-15-1997", 550886400},
      {"00:00:00", "06-16-1997", 550886400},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeDate2Second(c.time, c.date), c.seconds) << c.date << ' ' << c.time;
}

TEST(Calendar, DateOutsideTheRangeEndsTheRunOnTheScreenOnly) {
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  ScratchDir dir;
  for (const char* date : {"01-01-2048", "12-31-1979", "06-15-1900"}) {
    ResetRunState();
    // The log is open while the date is judged, so an empty T.LOG afterwards shows that the
    // message was kept out of it.
    ASSERT_TRUE(OpenLogChannel(dir.pathOf("T.LOG")));
    // -1 stands until RunStopped is caught, so a call that returns normally fails the check for 0
    // below.
    int exitCode = -1;
    try {
      TimeDate2Second("00:00:00", date);
    } catch (const RunStopped& stop) {
      exitCode = stop.exitCode;
    }
    CloseLogChannel();
    EXPECT_EQ(exitCode, 0) << date;
    EXPECT_EQ(RowText(1), kRangeMessage + std::string(80 - kRangeMessage.size(), ' ')) << date;
    EXPECT_EQ(dir.read("T.LOG"), "") << date;
  }
}

// Takes the last second outside and the first inside at each end of the range, in a separate
// process under a set clock.
TEST(Calendar, RunUnderAClockOutsideTheRange) {
  struct Case {
    const char* clock;
    bool inRange;
  };
  for (const Case& c : {Case{"2048-01-01 00:00:00", false}, Case{"1979-12-31 23:59:59", false},
                        Case{"2047-12-31 23:59:59", true}, Case{"1980-01-01 00:00:00", true}}) {
    ScratchDir dir;
    WriteConfig(dir, "netship.cfg", NodeConfig());
    dir.makeDir("NETMAIL");
    dir.makeDir("OUT");

    const ProcessResult run = RunProgram(dir.path(), "", {.fakeTime = c.clock, .faults = "", .actions = {}});

    // A clock out of range ends the run with 0 as well, so the exit code cannot tell the two
    // apart; the message and the log do.
    EXPECT_EQ(run.exitCode, 0) << c.clock << run.output;
    EXPECT_EQ(run.output.find(kRangeMessage) != std::string::npos, !c.inRange) << c.clock << run.output;
    // The start-up converts the clock to seconds before it reads the configuration or opens the
    // log, so a clock out of range leaves no log file.
    EXPECT_EQ(dir.exists("NETSHIP.LOG"), c.inRange) << c.clock;
  }
}

}  // namespace
