/*
 * Reads the system clock afresh on each call and formats the local time as fixed-width text.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace platform {

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

}  // namespace

std::string SystemDateText() {
  const std::tm now = LocalNow();
  char text[32];
  // tm counts months from 0 and years from 1900, so tm_mon 0 and tm_year 125 print as 01 and 2025.
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.tm_mon + 1, now.tm_mday, now.tm_year + 1900);
  return text;
}

std::string SystemTimeText() {
  const std::tm now = LocalNow();
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
  return text;
}

}  // namespace platform
