// One stored message as a packet file of its own in the outbound directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "format/message_header.h"
#include "platform/file.h"

enum class PacketOutcome {
  Written,     // complete, flushed and under its packet name
  NotWritten,  // no packet: an incomplete one is removed again
  Pending,     // complete, to be flushed and named with its group
};

// Writes a complete, flushed packet under the next free packet name and says
// whether it did; the run's status is raised up the chain. stillUnchanged,
// when given, is asked once the packet is complete and just before it gets
// its name: a false answer (its source changed meanwhile) drops the packet
// unnamed, with no report of its own. Once the run has tried every name of
// its sequence, nothing more is written this run.
[[nodiscard]] PacketOutcome WritePacket(const MessageHeader& header, std::string_view body,
                                         const std::function<bool()>& stillUnchanged = {});

// WritePacket in two halves, for packets flushed together in a group: the
// packet written whole under its working name, its name chosen (and held in
// the node's record) but not yet given; then, once the group is on disk,
// named.
struct UnnamedPacket {
  platform::File file;
  std::string name;            // the packet name it is to take
  std::int16_t attribute = 0;  // its message's: the flavour of its flow file
  std::int64_t size = 0;
  std::uint32_t crc = 0;       // of its bytes
};
// inGroup: the name is held in the record now, to reach the disk with the
// group's flush.
[[nodiscard]] PacketOutcome WriteUnnamedPacket(const MessageHeader& header, std::string_view body,
                                                const std::function<bool()>& stillUnchanged, UnnamedPacket& packet,
                                                bool inGroup = false);
// Names the packet (its chosen name, or while that is taken the next free
// one) and closes it; hostPath then names it. False, reported, when no name
// could be given: the packet stays under its working name.
[[nodiscard]] bool NameUnnamedPacket(UnnamedPacket& packet, std::string& hostPath);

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
