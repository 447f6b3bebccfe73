// The clock texts as numbers: the field readers and the calendar arithmetic
// behind packet names and packet headers.
#pragma once

#include <cstdint>
#include <string_view>

using DayNumber = std::int32_t;         // Julian day number
using SecondsSince1980 = std::int32_t;  // from 1980-01-01 00:00:00 local time

// Date text MM-DD-YYYY.
std::int16_t MonthOf(std::string_view dateText);
std::int16_t DayOf(std::string_view dateText);
std::int16_t YearOf(std::string_view dateText);  // two digits read as 19xx
// Time text HH:MM:SS.
std::int16_t HourOf(std::string_view timeText);
std::int16_t MinuteOf(std::string_view timeText);
std::int16_t SecondOf(std::string_view timeText);

DayNumber DateToDayNumber(std::string_view dateText);

// Ends the run (exit code 0, a screen line, nothing logged) for a date
// outside 1980-01-01 to 2047-12-31.
SecondsSince1980 TimeDate2Second(std::string_view timeText, std::string_view dateText);
