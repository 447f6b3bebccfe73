#include "netmail/group_road.h"

#include <algorithm>

#include "config/settings.h"
#include "errors/error_trap.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "outbound/flow_file.h"
#include "outbound/outbound.h"
#include "packet/packet_name.h"
#include "platform/files/file_lock.h"
#include "platform/files/own_files.h"
#include "record/node_record.h"

const std::string kPacketNotWritten = "Packet Not Written, Message Left For a Later Run -> ";

namespace {

// The packet's chosen name or, while that is taken, the names after the
// furthest the sequence gave (the group's other packets chose the names
// between): each held in the record before the packet has it, so that no
// later run gives it again, and a waiting packet is never replaced. The
// sequence is left at its furthest name.
bool GiveFreeName(UnnamedPacket& packet) {
  const std::string furthest = packetName;
  packetName = packet.name;
  bool resumed = false;
  do {
    const std::int32_t number = PacketNameNumber();
    const platform::CreateResult given = number >= 0 && !HoldPacketName(number)
                                             ? platform::CreateResult::Failed
                                             : GivePacketName(packet, packetName);
    if (given == platform::CreateResult::Created) {
      if (number >= 0) NoteNameGiven(number);
      packet.name = packetName;
    }
    if (!resumed) {
      packetName = furthest;
      resumed = true;
    }
    if (given != platform::CreateResult::NameTaken) return given == platform::CreateResult::Created;
  } while (NextPacketName());
  ErrorTrap(kFileAlreadyExists);
  return false;
}

// What was recorded must stay for the next run: a packet on disk is never
// dropped once the record names it.
void KeepForTheNextRun(GroupedMessage& grouped) {
  platform::UnlockWhole(grouped.packet.file);
  platform::KeepUnderWorkingName(grouped.packet.file);
  reportLine(kPacketNotWritten, grouped.Message().messagePath);
}

// A packet of the run's own, checked just before its name against its
// message: one another program still wrote goes unnamed, and the record's
// step finds the message changed too.
void NameOwnPacket(GroupedMessage& grouped, platform::QueuedCloses& closes) {
  if (!UnchangedForNaming(grouped.Message())) {
    platform::UnlockWhole(grouped.packet.file);
    platform::Close(grouped.packet.file);
    return;
  }
  const bool named = GiveFreeName(grouped.packet);
  platform::UnlockWhole(grouped.packet.file);
  // A close that fails once the packet has its name leaves it whole and on
  // disk: the group's flush came before the name. Made with the group's
  // other closes.
  if (named) {
    grouped.named = grouped.packet.file.hostPath;
    platform::QueueClose(closes, grouped.packet.file, false);
  } else {
    KeepForTheNextRun(grouped);
    return;
  }
  ++runTally.packets;
}

// An interrupted run's packet, under the one name its record gives: where
// that is taken now, the packet goes and its message waits.
void NameRecordedPacket(GroupedMessage& grouped) {
  if (GivePacketName(grouped.packet, grouped.packet.name) != platform::CreateResult::Created) {
    platform::Close(grouped.packet.file);
    return;
  }
  grouped.named = grouped.packet.file.hostPath;
  platform::Close(grouped.packet.file);
  reportLine("Naming Packet Of An Interrupted Run -> " + settings.outboundDir + grouped.packet.name);
}

// One listing a flavour for the whole group: one flush of the flow file for
// many packets, each line of it in its message's slot. A packet the mailer
// could not be told of keeps its flavour in the record for the run that
// lists it.
void ListNamedPackets(std::vector<GroupedMessage>& group) {
  if (!RunOutbound().mailer.used) return;
  std::vector<MailerItem> items;
  std::vector<std::size_t> messageOf;
  for (std::size_t at = 0; at < group.size(); ++at) {
    if (group[at].named.empty()) continue;
    items.push_back({group[at].packet.name, FlavourOf(group[at].packet.attribute)});
    messageOf.push_back(at);
  }
  if (items.empty()) return;
  std::vector<std::string> listed;
  {
    InOutputSlot slot(group[messageOf.front()].mark);
    listed = ListForMailer(items, [&](std::size_t file) { slot.To(group[messageOf[file]].mark); });
  }
  for (const MailerItem& item : items) {
    if (std::find(listed.begin(), listed.end(), item.name) == listed.end()) {
      RecordPacketWaiting(item.name, item.flavour);
    }
  }
}

void DisposeOf(GroupedMessage& grouped) {
  const PackingLines& lines = *grouped.lines;
  StoredMessage& message = grouped.Message();
  const std::string_view debugLine = grouped.kill ? lines.debugWillKill : lines.debugWillMark;
  if (settings.debug && !debugLine.empty()) reportLine(std::string(debugLine));
  if (AnnounceDisposal(message, lines, grouped.kill)) DisposeAnnounced(message, grouped.kill);
}

// Done with the message: closed, or given back to the caller open.
void LetGo(GroupedMessage& grouped) {
  if (grouped.lent == nullptr) platform::Close(grouped.message.file);
}

// The named packets' messages killed or marked, one after the other (the
// deletes of one directory take its lock in turn: side by side they gained
// nothing), then closed with the packets, side by side and under way while
// the run goes on: the close of a deleted file is what frees its blocks,
// and waits for them. Every line in its message's slot, in the order a
// message at a time gave.
void DisposeOfNamed(std::vector<GroupedMessage>& group, platform::QueuedCloses& closes,
                    platform::QueuedCloses& closing) {
  for (GroupedMessage& grouped : group) {
    if (grouped.named.empty()) continue;
    const InOutputSlot slot(grouped.mark);
    if (grouped.disposable) DisposeOf(grouped);
    if (grouped.lent == nullptr) platform::QueueClose(closes, grouped.message.file, grouped.kill);
  }
  // One batch under way at a time.
  platform::FinishQueuedCloses(closing);
  closing = std::move(closes);
  platform::BeginQueuedCloses(closing);
}

}  // namespace

bool NameListAndDispose(std::vector<GroupedMessage>& group, platform::QueuedCloses& closing) {
  platform::QueuedCloses closes;
  std::size_t at = 0;
  try {
    StartNamingPackets();
    for (; at < group.size(); ++at) {
      GroupedMessage& grouped = group[at];
      if (!grouped.named.empty() || !grouped.packet.file.isOpen()) continue;
      const InOutputSlot slot(grouped.mark);
      if (grouped.fromRecord) {
        NameRecordedPacket(grouped);
      } else {
        NameOwnPacket(grouped, closes);
      }
      if (grouped.named.empty()) LetGo(grouped);
    }
    StopNamingPackets();
    ListNamedPackets(group);
    DisposeOfNamed(group, closes, closing);
  } catch (...) {
    StopNamingPackets();
    platform::FinishQueuedCloses(closing);
    platform::MakeQueuedCloses(closes);
    // A run that ends here leaves the rest to the next: packets not yet
    // named stay under their working names, and the record names them.
    for (GroupedMessage& grouped : group) {
      if (grouped.named.empty()) platform::KeepUnderWorkingName(grouped.packet.file);
    }
    throw;
  }
  return std::any_of(group.begin(), group.end(), [](const GroupedMessage& g) { return !g.named.empty(); });
}
