// One stored message as a packet file of its own in the outbound directory.
#pragma once

#include <functional>
#include <string_view>

#include "format/message_header.h"

enum class PacketOutcome {
  Written,     // complete, flushed and under its packet name
  NotWritten,  // no packet: an incomplete one is removed again
};

// Writes a complete, flushed packet under the next free packet name and says
// whether it did; the run's status is raised up the chain. stillUnchanged,
// when given, is asked once the packet is complete and just before it gets
// its name: a false answer (its source changed meanwhile) drops the packet
// unnamed, with no report of its own. Once the run has tried every name of
// its sequence, nothing more is written this run.
[[nodiscard]] PacketOutcome WritePacket(const MessageHeader& header, std::string_view body,
                                         const std::function<bool()>& stillUnchanged = {});
