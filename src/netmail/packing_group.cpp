#include "netmail/packing_group.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/settings.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "netmail/group_road.h"
#include "packet/packet_name.h"
#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"
#include "platform/files/own_files.h"
#include "platform/process/own_process.h"
#include "record/node_record.h"
#include "record/record_format.h"

namespace {

// Groups named and disposed of since the last flush: the record lets them
// go only once a flush has put their names and disposals on disk, which is
// mostly the next group's own flush. Elsewhere: some of their messages lie
// on another file system than the record, which that flush does not reach.
struct UnflushedDisposals {
  bool any = false;
  bool elsewhere = false;
  std::string messageHostPath;
};

// The run's packing groups: whether the scan packs in groups, the group in
// hand, whether any packet of them was named, and the size the open-file
// limit allows (0: not yet asked this run; the limit may be changed
// between runs).
struct PackingGroups {
  bool grouping = false;
  bool namedInGroups = false;
  std::vector<GroupedMessage> group;
  UnflushedDisposals unflushed;
  std::size_t size = 0;
  platform::QueuedCloses closing;  // the last group's closes, under way
};
PackingGroups groups;

void NoteDisposals(const std::string& messageHostPath, std::uint64_t device) {
  groups.unflushed.any = true;
  groups.unflushed.elsewhere |= !OnRecordFileSystem(device);
  groups.unflushed.messageHostPath = messageHostPath;
}

// A flush put the names and disposals of every group but the last kept
// steps on disk: the record lets those groups go.
void LetFlushedGroupsGo(std::size_t kept) {
  RecordGroupDone(kept);
  groups.unflushed = {};
}

// Deleted messages must not come back, nor named packets fall back to their
// working names: a flush of every file system they lie on, then the record
// lets their groups go. Both are flushed, whichever fails.
void FlushDisposals() {
  if (!groups.unflushed.any) return;
  bool flushed = platform::FlushFileSystemOf(RecordHostPath());
  if (groups.unflushed.elsewhere) flushed = platform::FlushFileSystemOf(groups.unflushed.messageHostPath) && flushed;
  if (flushed) LetFlushedGroupsGo(0);
}

std::string NameOf(const std::string& hostPath) { return hostPath.substr(hostPath.rfind('/') + 1); }

PacketStep StepOf(GroupedMessage& grouped) {
  return {NameOf(grouped.packet.file.workingPath),
          grouped.packet.name,
          grouped.packet.size,
          grouped.packet.crc,
          grouped.Message().hostPath,
          MarkOf(grouped.Message().file.opened),
          grouped.kill,
          grouped.packet.attribute};
}

// A group whose record or flush failed: its packets stay for the next run
// where the record may name them, unless it lets them go first.
void DropUnflushedGroup(const std::vector<PacketStep>& steps) {
  bool keep = false;
  {
    const InOutputSlot slot(groups.group.front().mark);
    keep = !RecordGroupUndone(steps.front().workingName);
  }
  for (GroupedMessage& grouped : groups.group) {
    const InOutputSlot slot(grouped.mark);
    platform::UnlockWhole(grouped.packet.file);
    if (keep) {
      platform::KeepUnderWorkingName(grouped.packet.file);
    } else {
      platform::Close(grouped.packet.file);
    }
    reportLine(kPacketNotWritten, grouped.Message().messagePath);
  }
}

// The packet's name in the record before it may be given, on disk with the
// group's flush.
bool HoldNameForGroup(UnnamedPacket& packet) {
  const std::int32_t number = PacketNameNumber();
  if (number < 0 || HoldPacketName(number, false)) return true;
  platform::UnlockWhole(packet.file);
  platform::Close(packet.file);
  return false;
}

void AddToGroup(StoredMessage& message, UnnamedPacket packet, const PackingLines& lines, bool alone) {
  HoldOutput();
  GroupedMessage grouped;
  if (alone) {
    grouped.lent = &message;
  } else {
    grouped.message.entryName = message.entryName;
    grouped.message.messagePath = message.messagePath;
    grouped.message.hostPath = message.hostPath;
    grouped.message.file = std::move(message.file);
    grouped.message.header = message.header;
  }
  grouped.packet = std::move(packet);
  grouped.lines = &lines;
  grouped.kill = settings.deleteProcessed;
  grouped.mark = HeldOutputMark();
  groups.group.push_back(std::move(grouped));
}

}  // namespace

std::size_t PackingGroupSize() {
  // Room for two groups' files, a packet and a message each: the one in
  // the making and the one before, its closes under way; and room for the
  // directories, the log, the record, a flow file and a bundle's two files.
  if (groups.size == 0) {
    platform::AllowOpenFiles(64 + 4 * static_cast<long>(kPackingGroupSize));
    const long room = (platform::OpenFilesAllowed() - 64) / 4;
    groups.size = static_cast<std::size_t>(std::clamp<long>(room, 1, kPackingGroupSize));
  }
  return groups.size;
}

void StartPackingGroups() {
  groups.grouping = true;
  groups.namedInGroups = false;
}

bool StopPackingGroups() {
  CompletePackingGroup();
  FlushDisposals();
  FinishPackingCloses();
  groups.grouping = false;
  return groups.namedInGroups;
}

void FinishPackingCloses() { platform::FinishQueuedCloses(groups.closing); }

void ForgetPackingGroups() {
  {
    const platform::QuietFailures quiet;
    FinishPackingCloses();
  }
  groups = PackingGroups{};
}

PacketOutcome PackThenKillOrMark(StoredMessage& message, const PackingLines& lines) {
  reportLine(lines.packing, message.messagePath);
  UnnamedPacket unnamed;
  if (WriteUnnamedPacket(message.header, message.body, unnamed) != PacketOutcome::Written ||
      !HoldNameForGroup(unnamed)) {
    reportLine(kPacketNotWritten, message.messagePath);
    return PacketOutcome::NotWritten;
  }
  // A message whose bundle moves after it, or one outside the scan's
  // groups, is a group of its own: done before the next step, and the
  // message given back to it.
  const bool alone = !groups.grouping || AnnouncesBundle(message.header);
  if (alone) CompletePackingGroup();
  AddToGroup(message, std::move(unnamed), lines, alone);
  if (!alone) {
    if (groups.group.size() >= PackingGroupSize()) CompletePackingGroup();
    return PacketOutcome::Pending;
  }
  const bool named = CompletePackingGroup();
  if (!groups.grouping) {
    FlushDisposals();
    FinishPackingCloses();
  }
  return named ? PacketOutcome::Written : PacketOutcome::NotWritten;
}

bool CompletePackingGroup() {
  if (groups.group.empty()) return false;
  std::vector<PacketStep> steps;
  steps.reserve(groups.group.size());
  for (GroupedMessage& grouped : groups.group) steps.push_back(StepOf(grouped));
  // The record's lines go to disk with the packets, in one flush; a failure
  // of either is told with the first message.
  bool flushed = false;
  {
    const InOutputSlot slot(groups.group.front().mark);
    flushed = RecordPackingGroup(steps) && platform::FlushFileSystemOf(RecordHostPath());
  }
  if (!flushed) {
    DropUnflushedGroup(steps);
    groups.group.clear();
    ReleaseOutput();
    return false;
  }
  // The flush put the earlier groups' names and disposals on disk too.
  if (groups.unflushed.any && !groups.unflushed.elsewhere) LetFlushedGroupsGo(groups.group.size());
  bool namedAny = false;
  try {
    namedAny = NameListAndDispose(groups.group, groups.closing);
  } catch (...) {
    groups.group.clear();
    ReleaseOutput();
    throw;
  }
  NoteDisposals(steps.front().messageHostPath, steps.front().message.device);
  // Where the next group's flush does not reach them, they are flushed now.
  if (groups.unflushed.elsewhere) FlushDisposals();
  groups.group.clear();
  ReleaseOutput();
  groups.namedInGroups |= namedAny;
  return namedAny;
}

void FlushGroupDisposals(const std::string& messageHostPath, std::uint64_t device) {
  NoteDisposals(messageHostPath, device);
  FlushDisposals();
}
