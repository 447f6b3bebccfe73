#include "packet/write_packet.h"

#include <array>

#include "config/settings.h"
#include "format/crc32.h"
#include "packet/packet_format.h"
#include "packet/packet_name.h"
#include "platform/process/clock.h"
#include "platform/directories/dos_path.h"
#include "platform/files/file.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"
#include "platform/directories/held_directories.h"
#include "platform/files/working_name.h"

namespace {

// Addressed to the uplink's zone, so that its tosser takes the packet as its
// own. With a packet password every packet names the uplink, routed ones
// too, so that the uplink checks the password on each; otherwise a routed
// packet names the message's destination.
PacketHeader FillPacketHeader(const MessageHeader& message) {
  const platform::LocalClock now = platform::SystemClock();
  const bool toUplink = !settings.packetPassword.empty();
  PacketHeader header;
  header.origNode = settings.ownNode;
  header.destNode = toUplink ? settings.destNode : message.destNode;
  header.year = static_cast<std::int16_t>(now.year);
  header.month = static_cast<std::int16_t>(now.month - 1);
  header.day = static_cast<std::int16_t>(now.day);
  header.hour = static_cast<std::int16_t>(now.hour);
  header.minute = static_cast<std::int16_t>(now.minute);
  header.second = static_cast<std::int16_t>(now.second);
  header.origNet = settings.ownNet;
  header.destNet = toUplink ? settings.destNet : message.destNet;
  header.origZone = settings.ownZone;
  header.destZone = UplinkZone(settings);
  header.origPoint = settings.ownPoint;
  header.password = settings.packetPassword;
  return header;
}

// The packet's bytes, kept between packets so that their room is reused;
// each field ends where the next begins.
std::string packetBytes;

void AppendNulTerminated(std::string& bytes, std::string_view text) {
  bytes.append(text);
  bytes.push_back('\0');
}

constexpr std::size_t kFieldCount = 13;

// The packet as its fields in file order, built into bytes, into which the
// views point: the header with the message type, the six words of the
// packed message, its date, the three names, the text and the end word.
// Each is written and reported as a step of its own.
std::array<std::string_view, kFieldCount> PacketFields(std::string& bytes, const PacketHeader& header,
                                                       const MessageHeader& message, std::string_view body) {
  std::array<std::size_t, kFieldCount> fieldEnds{};
  std::size_t field = 0;
  const auto endField = [&] { fieldEnds[field++] = bytes.size(); };
  bytes.clear();
  AppendPacketHeader(bytes, header);
  AppendWord(bytes, 2);
  endField();
  for (const std::int16_t word : {message.origNode, message.destNode, message.origNet, message.destNet,
                                  PackedAttribute(message.attribute), message.cost}) {
    AppendWord(bytes, word);
    endField();
  }
  bytes.append(PackedDateTime(FieldView(message.dateTime)));
  endField();
  AppendNulTerminated(bytes, PackedName(FieldView(message.toUserName), kPackedNameLimit));
  endField();
  AppendNulTerminated(bytes, PackedName(FieldView(message.fromUserName), kPackedNameLimit));
  endField();
  AppendNulTerminated(bytes, PackedName(FieldView(message.subject), kPackedSubjectLimit));
  endField();
  AppendNulTerminated(bytes, PackedText(body));
  endField();
  AppendWord(bytes, 0);
  endField();
  std::array<std::string_view, kFieldCount> fields;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    fields[i] = std::string_view(bytes).substr(begin, fieldEnds[i] - begin);
    begin = fieldEnds[i];
  }
  return fields;
}

}  // namespace

PacketOutcome WriteUnnamedPacket(const MessageHeader& message, std::string_view body, UnnamedPacket& packet) {
  // Every name of the run tried: nothing more is packed this run.
  if (!NextPacketName()) return PacketOutcome::NotWritten;
  const PacketHeader header = FillPacketHeader(message);
  platform::File& file = packet.file;
  // Written under a working name and named once complete, so that a crash
  // can leave no partial file under a packet name for the uplink to collect.
  const bool created = platform::CreateUnderWorkingName(file, settings.outboundDir + packetName) ==
                       platform::CreateResult::Created;

  // Each step runs even after one before it failed, so that every failure
  // is reported; complete tells whether the packet holds the whole message.
  bool complete = created;
  platform::LockWhole(file);
  const auto fields = PacketFields(packetBytes, header, message, body);
  complete &= platform::WriteFields(file, fields);
  packet.name = packetName;
  packet.attribute = message.attribute;
  packet.size = static_cast<std::int64_t>(packetBytes.size());
  packet.crc = Crc32(packetBytes);
  if (!complete) {
    platform::UnlockWhole(file);
    platform::Close(file);
    return PacketOutcome::NotWritten;
  }
  return PacketOutcome::Written;
}

platform::CreateResult GivePacketName(UnnamedPacket& packet, std::string_view name) {
  return platform::GiveFinalName(packet.file, settings.outboundDir + std::string(name));
}

bool PacketHoldsMessage(std::string_view packet, const MessageHeader& message, std::string_view body) {
  std::string bytes;
  PacketFields(bytes, PacketHeader{}, message, body);
  return packet.size() == bytes.size() &&
         packet.substr(kPacketHeaderSize) == std::string_view(bytes).substr(kPacketHeaderSize);
}

void StartNamingPackets() { platform::HoldListingStill(settings.outboundDir); }

void StopNamingPackets() { platform::LetListingsFollowTheWatch(); }
