// One stored message as a packet file of its own in the outbound directory.
#pragma once

#include <string_view>

#include "netmail/message_header.h"

// Writes a complete, flushed packet under the next free packet name; true
// only then. An incomplete packet is removed again.
bool WritePacket(const MessageHeader& header, std::string_view body);
