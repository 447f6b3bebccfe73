// The line that says a message was kept because its packet failed.
#pragma once

#include <string_view>

#include "output/output.h"

inline void ReportPacketNotWritten(std::string_view messagePath) {
  reportLine("Packet Not Written, Message Left For a Later Run -> " + std::string(messagePath));
}
