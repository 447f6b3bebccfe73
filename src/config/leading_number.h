// Numbers in texts: blanks skipped, an optional sign, the decimal digits
// that follow; reading stops at the first other character. A text that does
// not begin with a number reads as 0.
#pragma once

#include <cstdint>
#include <string_view>

std::int64_t LeadingNumber(std::string_view text);
