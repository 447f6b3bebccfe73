// One stored message as a packet file of its own in the outbound directory.
#pragma once

#include <functional>
#include <string_view>

#include "netmail/message_header.h"

// Writes a complete, flushed packet under the next free packet name; true
// only then. An incomplete packet is removed again. stillUnchanged, when given,
// is asked once the packet is complete and just before it gets its name: a
// false answer (its source changed meanwhile) drops the packet unnamed, with
// no report of its own.
bool WritePacket(const MessageHeader& header, std::string_view body,
                 const std::function<bool()>& stillUnchanged = {});
