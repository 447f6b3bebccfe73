// The system clock: its local time as numbers, and as the two DOS clock texts.
#pragma once

#include <ctime>
#include <string>

namespace platform {

struct LocalClock {
  int year = 0;    // four digits
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
};

// One reading of the clock in local time.
LocalClock SystemClock();

// The wall clock to the nanosecond, as file times are given.
timespec WallClockNow();

// Local date as MM-DD-YYYY and time as HH:MM:SS, with leading zeros.
std::string SystemDateText();
std::string SystemTimeText();

}  // namespace platform
