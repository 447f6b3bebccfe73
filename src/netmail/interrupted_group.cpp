#include "netmail/interrupted_group.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "netmail/group_road.h"
#include "netmail/packing_group.h"
#include "outbound/outbound.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "packet/packet_format.h"
#include "platform/directories/dos_path.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"
#include "platform/files/own_files.h"
#include "record/node_record.h"
#include "record/record_format.h"

namespace {

// The largest packet a run writes: its header, the packed message's words
// and date, names at their limits and a whole message as text.
static_assert(kPacketHeaderSize + 2 + 12 + 20 + 2 * (kPackedNameLimit + 1) + kPackedSubjectLimit + 1 +
                  kMessageSizeLimit + 1 + 2 <=
              kRecordPacketSizeLimit);

constexpr PackingLines kInterruptedLines{
    .packing = {},
    .killing = "Killing Message Of An Interrupted Run -> ",
    .marking = "Marking Message Of An Interrupted Run as SENT -> ",
    .debugWillKill = {},
    .debugWillMark = {},
};

// A packet of the record under one of its names in OUTBOUND, as it stands.
enum class RecordedPacket {
  Whole,    // ours, the step's size and CRC: bytes hold it
  Cut,      // ours, but not all of it reached the disk
  Missing,
  Foreign,  // no file of ours, or unreadable: left alone
};

RecordedPacket Judged(platform::OwnFileRead read, const PacketStep& step, const std::string& bytes) {
  switch (read) {
    case platform::OwnFileRead::Read: break;
    case platform::OwnFileRead::Missing: return RecordedPacket::Missing;
    case platform::OwnFileRead::NotOurs:
    case platform::OwnFileRead::Failed: return RecordedPacket::Foreign;
  }
  const bool whole = static_cast<std::int64_t>(bytes.size()) == step.size && Crc32(bytes) == step.crc;
  return whole ? RecordedPacket::Whole : RecordedPacket::Cut;
}

// Whether a message is still the file the step read. The Sent mark is an
// overwrite in place, and a power cut may keep its new modification time
// without its bytes: for a mark the time may differ, since the packet must
// still hold the message's bytes as they stand (asked below), and the mark
// is then written again.
bool StillTheStepsMessage(const FileMark& now, const PacketStep& step) {
  if (now == step.message) return true;
  return !step.kill && now.device == step.message.device && now.inode == step.message.inode &&
         now.size == step.message.size;
}

// The message of a step as that run read it, opened through NETMAIL and
// read whole: only the very file the step marks, and only when the packet
// holds it, may be disposed of; a step no run wrote can make no message go
// that is in no packet.
bool OpenMarkedMessage(const PacketStep& step, std::string_view packet, StoredMessage& message) {
  const std::optional<platform::FileIdentity> now = platform::IdentityOfName(step.messageHostPath);
  if (!now || !StillTheStepsMessage(MarkOf(*now), step)) return false;
  message.hostPath = step.messageHostPath;
  message.messagePath = step.messageHostPath;
  platform::File& file = message.file;
  if (!platform::OpenStoredHostFile(file, message.hostPath, platform::OpenMode::ReadWrite) ||
      !StillTheStepsMessage(MarkOf(file.opened), step)) {
    return false;
  }
  std::string bytes(static_cast<std::size_t>(std::min<std::int64_t>(file.opened.size, kMessageSizeLimit)), '\0');
  // Held until the message is done with, as the scan holds what it reads.
  platform::LockWhole(file);
  const std::optional<std::size_t> got = platform::Read(file, bytes.data(), bytes.size());
  if (!got || *got < kMessageHeaderSize || *got != bytes.size()) return false;
  message.header = HeaderFromBytes(bytes);
  message.body = bytes.substr(kMessageHeaderSize);
  message.bodyRead = true;
  if (!PacketHoldsMessage(packet, message.header, message.body)) {
    ReportDroppedStep("packet step", step.workingName, "its packet does not hold its message");
    return false;
  }
  // A mark that reached the disk is left as it is.
  return step.kill || !HasAttribute(message.header.attribute, kSent);
}

// The step as an item of the road: its packet under its working name to be
// named, or named already; false where nothing of it is to be done.
bool ItemOf(const PacketStep& step, GroupedMessage& item) {
  const Outbound& outbound = RunOutbound();
  const std::string working = outbound.HostPathOf(step.workingName);
  std::string bytes;
  const RecordedPacket left = Judged(
      platform::OpenLeftWorkingFile(item.packet.file, working, outbound.HostPathOf(step.packetName),
                                    kRecordPacketSizeLimit, bytes),
      step, bytes);
  switch (left) {
    case RecordedPacket::Whole: break;
    case RecordedPacket::Missing: {
      // Named before the run was cut short: its message goes only while the
      // packet stands whole under its name.
      const std::string target = platform::HostPath(settings.outboundDir + step.packetName);
      if (Judged(platform::ReadOwnFile(target, kRecordPacketSizeLimit, bytes), step, bytes) != RecordedPacket::Whole) {
        return false;
      }
      item.named = target;
      break;
    }
    case RecordedPacket::Cut:
      // Not all on disk when the run was cut short: it goes as it is
      // closed, and its message waits.
      platform::Close(item.packet.file);
      return false;
    case RecordedPacket::Foreign:
      platform::KeepUnderWorkingName(item.packet.file);
      return false;
  }
  item.fromRecord = true;
  item.packet.name = step.packetName;
  item.packet.attribute = step.attribute;
  item.packet.size = step.size;
  item.packet.crc = step.crc;
  item.lines = &kInterruptedLines;
  item.kill = step.kill;
  item.disposable = OpenMarkedMessage(step, bytes, item.message);
  return true;
}

}  // namespace

bool FinishInterruptedGroup() {
  const std::vector<PacketStep> steps = InterruptedPacketSteps();
  if (steps.empty()) return false;
  std::vector<GroupedMessage> items;
  HoldOutput();
  for (const PacketStep& step : steps) {
    GroupedMessage item;
    item.mark = HeldOutputMark();
    if (ItemOf(step, item)) items.push_back(std::move(item));
  }
  const std::size_t listedBefore = static_cast<std::size_t>(runTally.listed);
  platform::QueuedCloses closing;
  try {
    NameListAndDispose(items, closing);
    platform::FinishQueuedCloses(closing);
  } catch (...) {
    ReleaseOutput();
    throw;
  }
  ReleaseOutput();
  FlushGroupDisposals(steps.front().messageHostPath, steps.front().message.device);
  return static_cast<std::size_t>(runTally.listed) > listedBefore;
}
