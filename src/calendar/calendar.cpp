/*
 * Cuts date and time texts at fixed columns, reads each piece as a number, and turns a date into a
 * day count and a date with a time into seconds from 1980. Missing columns read as 0 instead of
 * failing. The day count pads short dates first, because the field readers rely on fixed
 * positions.
 */
#include "calendar/calendar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors/error_trap.h"
#include "output/output.h"
#include "platform/ascii.h"

namespace {

constexpr DayNumber kDayNumberOf1980 = 2444240;
constexpr std::int32_t kLastDayOf2047 = 24836;


// A start past the end gives an empty view, where substr alone would throw.
std::string_view Part(std::string_view text, size_t start, size_t length = std::string_view::npos) {
  return start >= text.size() ? std::string_view{} : text.substr(start, length);
}

// Blanks skipped, an optional sign, digits and a fraction; the value is
// rounded to a whole number, a half going to the even neighbour.
std::int16_t FieldNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  double value = 0;
  for (; at < text.size() && platform::IsDigit(text[at]); ++at) value = value * 10 + (text[at] - '0');
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    for (++at; at < text.size() && platform::IsDigit(text[at]); ++at, scale /= 10) value += (text[at] - '0') * scale;
  }
  return static_cast<std::int16_t>(std::nearbyint(negative ? -value : value));
}

}  // namespace

std::int16_t MonthOf(std::string_view dateText) { return FieldNumber(Part(dateText, 0, 2)); }
std::int16_t DayOf(std::string_view dateText) { return FieldNumber(Part(dateText, 3, 2)); }

std::int16_t YearOf(std::string_view dateText) {
  const std::string_view year = Part(dateText, 6);
  if (year.size() == 2) return FieldNumber("19" + std::string(year));
  return FieldNumber(year);
}

std::int16_t HourOf(std::string_view timeText) { return FieldNumber(Part(timeText, 0, 2)); }
std::int16_t MinuteOf(std::string_view timeText) { return FieldNumber(Part(timeText, 3, 2)); }
std::int16_t SecondOf(std::string_view timeText) { return FieldNumber(Part(timeText, 6)); }

DayNumber DateToDayNumber(std::string_view dateText) {
  // M-D-YYYY and the other short forms become MM-DD-YYYY.
  std::string text(dateText);
  if (text.size() < 2 || !platform::IsDigit(text[1])) text.insert(0, "0");
  // Relies on the month being padded already: "1-5-1990" is "01-5-1990" here and becomes
  // "01-05-1990". The min keeps the insert position inside a very short text.
  if (text.size() < 5 || !platform::IsDigit(text[4])) text.insert(std::min<size_t>(3, text.size()), "0");

  const std::int32_t month = MonthOf(text);
  const std::int32_t day = DayOf(text);
  std::int32_t year = YearOf(text);
  if (year < 1583) year = 1583;
  std::int32_t m = 0;
  // Years are counted from March, so the leap day falls at the end and January and February belong
  // to the year before.
  if (month > 2) {
    m = month - 3;
  } else {
    m = month + 9;
    year -= 1;
  }
  const std::int32_t c = year / 100;
  const std::int32_t ya = year % 100;
  // Whole-number division drops the fractions: 1980-01-01 has c 19, ya 79 and m 10, giving 693960
  // + 28854 + 306 + 1 + 1721119 = 2444240.
  return (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119;
}

SecondsSince1980 TimeDate2Second(std::string_view timeText, std::string_view dateText) {
  const std::int32_t days = DateToDayNumber(dateText) - kDayNumberOf1980;
  const std::int32_t secondsOfDay = HourOf(timeText) * 3600 + MinuteOf(timeText) * 60 + SecondOf(timeText);
  // Checked before multiplying: day 24836 at 23:59:59 gives 2145916799, which still fits 32 signed
  // bits.
  if (days < 0 || days > kLastDayOf2047) {
    screenLine("TimeDate2Second: Not in range 1980 to 2047");
    throw RunStopped{0};
  }
  return days * 86400 + secondsOfDay;
}
