// The failure texts: what the screen shows and, for some codes, the log.
#pragma once

#include <optional>
#include <string_view>

#include "platform/error_codes.h"

struct ErrorMessage {
  std::string_view screenText;
  std::optional<std::string_view> logText;
};

// The entry for a code below 100; codes not listed read "Unprintable error".
ErrorMessage ErrorMessageFor(ErrorCode code);
