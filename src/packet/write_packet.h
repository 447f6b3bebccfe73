// One stored message as a packet file of its own in the outbound directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/message_header.h"
#include "platform/files/file.h"
#include "platform/files/working_name.h"

enum class PacketOutcome {
  Written,     // complete, flushed and under its packet name
  NotWritten,  // no packet: an incomplete one is removed again
  Pending,     // complete, to be flushed and named with its group
};

// A packet of one stored message, written whole under its working name in
// OUTBOUND, its name chosen (the next of the run's sequence) but not yet
// given: the packing group holds its name in the node's record, puts it on
// disk with its group and names it.
struct UnnamedPacket {
  platform::File file;
  std::string name;            // the packet name it is to take
  std::int16_t attribute = 0;  // its message's: the flavour of its flow file
  std::int64_t size = 0;
  std::uint32_t crc = 0;       // of its bytes
};
// Once the run has tried every name of its sequence, nothing more is written.
[[nodiscard]] PacketOutcome WriteUnnamedPacket(const MessageHeader& header, std::string_view body,
                                                UnnamedPacket& packet);
// Gives the packet that name in OUTBOUND, never over a name that is taken
// (NameTaken, unreported); its file stays open.
platform::CreateResult GivePacketName(UnnamedPacket& packet, std::string_view name);

// A group's packets named one after the other, from StartNamingPackets to
// StopNamingPackets: OUTBOUND's listing, which tells whether a name is taken
// in any letter case, is brought up to date once at the start and then
// kept by our own names alone, so that a name costs no read of the
// directory's watch. A name another program takes meanwhile is still
// refused by the rename in its exact letter case.
void StartNamingPackets();
void StopNamingPackets();

// Whether packet is the packet of that message: after its header, the very
// bytes a run packs it into.
bool PacketHoldsMessage(std::string_view packet, const MessageHeader& message, std::string_view body);
