#include "platform/process/clock.h"

#include <cstdio>
#include <ctime>

namespace platform {

LocalClock SystemClock() {
  // Every packet's header reads the clock: within one second the local time
  // is the one converted before (localtime_r reads the zone only once a
  // process anyway).
  static std::time_t convertedAt = -1;
  static LocalClock converted;
  const std::time_t now = std::time(nullptr);
  if (now != convertedAt) {
    std::tm local{};
    ::localtime_r(&now, &local);
    converted = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    convertedAt = now;
  }
  return converted;
}

timespec WallClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::string SystemDateText() {
  const LocalClock now = SystemClock();
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month, now.day, now.year);
  return text;
}

std::string SystemTimeText() {
  const LocalClock now = SystemClock();
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  return text;
}

}  // namespace platform
