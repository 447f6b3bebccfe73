#include "packet/write_packet.h"

#include <array>
#include <iterator>

#include "config/settings.h"
#include "errors/error_trap.h"
#include "packet/flow_file.h"
#include "packet/packet_format.h"
#include "packet/packet_name.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

constexpr int kPacketNamesPerRun = 10000;  // every counter value once

PacketHeader FillPacketHeader(const MessageHeader& message) {
  const platform::LocalClock now = platform::SystemClock();
  PacketHeader header;
  header.origNode = settings.ownNode;
  header.destNode = message.destNode;
  header.year = static_cast<std::int16_t>(now.year);
  header.month = static_cast<std::int16_t>(now.month - 1);
  header.day = static_cast<std::int16_t>(now.day);
  header.hour = static_cast<std::int16_t>(now.hour);
  header.minute = static_cast<std::int16_t>(now.minute);
  header.second = static_cast<std::int16_t>(now.second);
  header.origNet = settings.ownNet;
  header.destNet = message.destNet;
  header.origZone = settings.ownZone;
  header.password = settings.packetPassword;
  return header;
}

// Gives the complete packet the current packet name or, while that name is
// taken, the names after it: a waiting packet of an earlier run is never
// replaced.
bool GiveFreePacketName(platform::File& file) {
  for (int tries = 0; tries < kPacketNamesPerRun; ++tries) {
    if (tries > 0) NextPacketName();
    switch (platform::GiveFinalName(file, settings.outboundDir + packetName)) {
      case platform::CreateResult::Created: return true;
      case platform::CreateResult::Failed: return false;
      case platform::CreateResult::NameTaken: break;
    }
  }
  ErrorTrap(kFileAlreadyExists);
  return false;
}

std::string Word(std::int16_t value) {
  std::string bytes;
  AppendWord(bytes, value);
  return bytes;
}

std::string NulTerminated(std::string text) {
  text.push_back('\0');
  return text;
}

}  // namespace

PacketOutcome WritePacket(const MessageHeader& message, std::string_view body,
                          const std::function<bool()>& stillUnchanged) {
  const PacketHeader header = FillPacketHeader(message);
  platform::File file;
  NextPacketName();
  // Written under a working name and named once complete, so that a crash
  // can leave no partial file under a packet name for the uplink to collect.
  const bool created = platform::CreateUnderWorkingName(file, settings.outboundDir + packetName) ==
                       platform::CreateResult::Created;

  // Each step runs even after one before it failed, so that every failure
  // is reported; complete tells whether the packet holds the whole message.
  bool complete = created;
  platform::LockWhole(file);
  const std::string fields[] = {
      PacketHeaderBytes(header) + Word(2),
      Word(message.origNode),
      Word(message.destNode),
      Word(message.origNet),
      Word(message.destNet),
      Word(PackedAttribute(message.attribute)),
      Word(message.cost),
      PackedDateTime(FieldView(message.dateTime)),
      NulTerminated(PackedName(FieldView(message.toUserName), kPackedNameLimit)),
      NulTerminated(PackedName(FieldView(message.fromUserName), kPackedNameLimit)),
      NulTerminated(PackedName(FieldView(message.subject), kPackedSubjectLimit)),
      NulTerminated(std::string(PackedText(body))),
      Word(0),
  };
  const std::array<std::string_view, std::size(fields)> ranges = [&] {
    std::array<std::string_view, std::size(fields)> views;
    for (std::size_t i = 0; i < views.size(); ++i) views[i] = fields[i];
    return views;
  }();
  complete &= platform::WriteFields(file, ranges);
  if (complete) complete = platform::Flush(file);
  if (complete && stillUnchanged) complete = stillUnchanged();
  if (complete) complete = GiveFreePacketName(file);
  platform::UnlockWhole(file);
  const std::string hostPath = file.hostPath;
  const bool named = created && !file.underWorkingName;
  complete &= platform::Close(file);
  if (complete) complete = platform::FlushDirectoryOf(hostPath);

  if (!complete) {
    if (named) platform::DeleteHostFile(hostPath);
    return PacketOutcome::NotWritten;
  }
  ListInFlowFile({hostPath});
  return PacketOutcome::Written;
}
