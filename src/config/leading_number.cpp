#include "config/leading_number.h"

std::int64_t LeadingNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  std::int64_t value = 0;
  // Past 18 digits the value no longer matters: every caller treats it as out
  // of range. It stops growing below 10^18, so it never overflows.
  constexpr std::int64_t kSaturated = 100'000'000'000'000'000;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (value < kSaturated) value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}
