// The system clock as the two DOS clock texts.
#pragma once

#include <string>

namespace platform {

// Local date as MM-DD-YYYY and time as HH:MM:SS, with leading zeros.
std::string SystemDateText();
std::string SystemTimeText();

}  // namespace platform
