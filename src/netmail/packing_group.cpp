#include "netmail/packing_group.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/settings.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "packet/flow_file.h"
#include "packet/packet_format.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/own_files.h"
#include "platform/own_process.h"
#include "record/node_record.h"
#include "record/record_format.h"

namespace {

struct GroupedMessage {
  StoredMessage message;
  UnnamedPacket packet;
  const PackingLines* lines = nullptr;
  std::size_t mark = 0;  // where its lines from the naming on stand among the held output
};

bool grouping = false;
bool namedInGroups = false;
std::vector<GroupedMessage> group;

// Groups named and disposed of since the last flush: the record lets them
// go only once a flush has put their names and disposals on disk, which is
// mostly the next group's own flush. Elsewhere: some of their messages lie
// on another file system than the record, which that flush does not reach.
struct UnflushedDisposals {
  bool any = false;
  bool elsewhere = false;
  std::string messageHostPath;
};
UnflushedDisposals unflushed;

void NoteDisposals(const std::string& messageHostPath, std::uint64_t device) {
  unflushed.any = true;
  unflushed.elsewhere |= !OnRecordFileSystem(device);
  unflushed.messageHostPath = messageHostPath;
}

// A flush put the names and disposals of every group but the last kept
// steps on disk: the record lets those groups go.
void LetFlushedGroupsGo(std::size_t kept) {
  RecordGroupDone(kept);
  unflushed = {};
}

// Deleted messages must not come back, nor named packets fall back to their
// working names: a flush of every file system they lie on, then the record
// lets their groups go. Both are flushed, whichever fails.
void FlushDisposals() {
  if (!unflushed.any) return;
  bool flushed = platform::FlushFileSystemOf(RecordHostPath());
  if (unflushed.elsewhere) flushed = platform::FlushFileSystemOf(unflushed.messageHostPath) && flushed;
  if (flushed) LetFlushedGroupsGo(0);
}

const std::string kPacketNotWritten = "Packet Not Written, Message Left For a Later Run -> ";

std::string NameOf(const std::string& hostPath) { return hostPath.substr(hostPath.rfind('/') + 1); }

PacketStep StepOf(const GroupedMessage& grouped) {
  return {NameOf(grouped.packet.file.workingPath), grouped.packet.name, grouped.packet.size, grouped.packet.crc,
          grouped.message.hostPath, MarkOf(grouped.message.file.opened), settings.deleteProcessed,
          grouped.packet.attribute};
}

// What was recorded must stay for the next run: a packet on disk is never
// dropped once the record names it.
void KeepForTheNextRun(GroupedMessage& grouped) {
  platform::UnlockWhole(grouped.packet.file);
  platform::KeepUnderWorkingName(grouped.packet.file);
  reportLine(kPacketNotWritten + grouped.message.messagePath);
}

// The largest packet a run writes: its header, the packed message's words
// and date, names at their limits and a whole message as text.
static_assert(kPacketHeaderSize + 2 + 12 + 20 + 2 * (kPackedNameLimit + 1) + kPackedSubjectLimit + 1 +
                  kMessageSizeLimit + 1 + 2 <=
              kRecordPacketSizeLimit);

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

// The message of a packet named by an interrupted run, as that run read it:
// killed, or marked Sent. Only the very file the step marks, read through
// NETMAIL, and only when the packet holds it: a step no run wrote can make
// no message go that is in no packet.
void DisposeFromRecord(const PacketStep& step, std::string_view packet) {
  const std::optional<platform::FileIdentity> now = platform::IdentityOfName(step.messageHostPath);
  if (!now || !StillTheStepsMessage(MarkOf(*now), step)) return;
  platform::File file;
  if (!platform::OpenStoredHostFile(file, step.messageHostPath, platform::OpenMode::ReadWrite)) return;
  if (!StillTheStepsMessage(MarkOf(file.opened), step)) return;
  std::string bytes(static_cast<std::size_t>(std::min<std::int64_t>(file.opened.size, kMessageSizeLimit)), '\0');
  platform::LockWhole(file);
  const std::optional<std::size_t> got = platform::Read(file, bytes.data(), bytes.size());
  platform::UnlockWhole(file);
  if (!got || *got < kMessageHeaderSize || *got != bytes.size()) return;
  MessageHeader header = HeaderFromBytes(bytes);
  if (!PacketHoldsMessage(packet, header, std::string_view(bytes).substr(kMessageHeaderSize))) {
    ReportDroppedStep("packet step", step.workingName, "its packet does not hold its message");
    return;
  }
  if (step.kill) {
    reportLine("Killing Message Of An Interrupted Run -> " + step.messageHostPath);
    if (platform::StillAsOpened(step.messageHostPath, file)) platform::DeleteHostFile(step.messageHostPath);
    return;
  }
  if (HasAttribute(header.attribute, kSent)) return;  // the mark reached the disk
  reportLine("Marking Message Of An Interrupted Run as SENT -> " + step.messageHostPath);
  header.attribute = WithAttribute(header.attribute, kSent);
  RewriteHeader(file, header);
}

// A packet of the record under one of its names in OUTBOUND, as it stands.
enum class RecordedPacket {
  Whole,    // ours, the step's size and CRC: bytes hold it
  Cut,      // ours, but not all of it reached the disk
  Missing,
  Foreign,  // no file of ours, or unreadable: left alone
};

RecordedPacket ReadRecordedPacket(const std::string& hostPath, const PacketStep& step, std::string& bytes) {
  switch (platform::ReadOwnFile(hostPath, kRecordPacketSizeLimit, bytes)) {
    case platform::OwnFileRead::Read: break;
    case platform::OwnFileRead::Missing: return RecordedPacket::Missing;
    case platform::OwnFileRead::NotOurs:
    case platform::OwnFileRead::Failed: return RecordedPacket::Foreign;
  }
  const bool whole = static_cast<std::int64_t>(bytes.size()) == step.size && Crc32(bytes) == step.crc;
  return whole ? RecordedPacket::Whole : RecordedPacket::Cut;
}

}  // namespace

std::size_t PackingGroupSize() {
  // Room is left for the directories, the log, the record, a flow file and
  // a bundle's two files.
  static const std::size_t size = [] {
    const long room = (platform::OpenFilesAllowed() - 64) / 2;
    return static_cast<std::size_t>(std::clamp<long>(room, 1, kPackingGroupSize));
  }();
  return size;
}

void StartPackingGroups() {
  grouping = true;
  namedInGroups = false;
}

bool StopPackingGroups() {
  CompletePackingGroup();
  FlushDisposals();
  grouping = false;
  return namedInGroups;
}

bool PackingInGroups() { return grouping; }

void ForgetPackingGroups() {
  group.clear();
  grouping = false;
  unflushed = {};
}

void AddToPackingGroup(StoredMessage& message, UnnamedPacket packet, const PackingLines& lines) {
  HoldOutput();
  GroupedMessage grouped;
  grouped.message.entryName = message.entryName;
  grouped.message.messagePath = message.messagePath;
  grouped.message.hostPath = message.hostPath;
  grouped.message.file = std::move(message.file);
  grouped.message.header = message.header;
  grouped.packet = std::move(packet);
  grouped.lines = &lines;
  grouped.mark = HeldOutputMark();
  group.push_back(std::move(grouped));
  if (group.size() >= PackingGroupSize()) CompletePackingGroup();
}

namespace {

// The steps of WritePacket and the disposal once a group's packets are
// complete and on disk, for each message in turn, its lines in its slot:
// first its packet named (its host path, or empty when it stays unnamed),
// then all of the group's packets listed, then its message disposed of.
std::string NamePacketOf(GroupedMessage& grouped) {
  // Changed since it was read (a tosser still writing it): the packet goes
  // unnamed, and the record's step finds the message changed too.
  if (!UnchangedForNaming(grouped.message)) {
    platform::UnlockWhole(grouped.packet.file);
    platform::Close(grouped.packet.file);
    return {};
  }
  std::string hostPath;
  // A close that fails once the packet has its name leaves it whole and on
  // disk: the group's flush came before the name.
  if (!NameUnnamedPacket(grouped.packet, hostPath) && hostPath.empty()) {
    KeepForTheNextRun(grouped);
    return {};
  }
  ++runTally.packets;
  return hostPath;
}

// One listing a flavour for the whole group: one flush of the flow file for
// many packets, each line of it in its message's slot.
void ListNamedPackets(const std::vector<std::string>& named) {
  if (settings.binkleyDir.empty()) return;
  std::vector<std::string> paths;
  std::vector<Flavour> flavours;
  std::vector<std::size_t> messageOf;
  for (std::size_t at = 0; at < group.size(); ++at) {
    if (named[at].empty()) continue;
    paths.push_back(named[at]);
    flavours.push_back(FlavourOf(group[at].packet.attribute));
    messageOf.push_back(at);
  }
  if (paths.empty()) return;
  OpenOutputSlot(group[messageOf.front()].mark);
  ListInFlowFilesOfTheirFlavours(paths, flavours, [&](std::size_t file) {
    CloseOutputSlot();
    OpenOutputSlot(group[messageOf[file]].mark);
  });
  CloseOutputSlot();
}

void DisposeOf(GroupedMessage& grouped) {
  const PackingLines& lines = *grouped.lines;
  const std::string_view debugLine = settings.deleteProcessed ? lines.debugWillKill : lines.debugWillMark;
  if (settings.debug && !debugLine.empty()) reportLine(std::string(debugLine));
  if (AnnounceDisposal(grouped.message, lines)) DisposeAnnounced(grouped.message);
}

}  // namespace

bool CompletePackingGroup() {
  if (group.empty()) return false;
  std::vector<PacketStep> steps;
  steps.reserve(group.size());
  for (const GroupedMessage& grouped : group) steps.push_back(StepOf(grouped));
  // The record's lines go to disk with the packets, in one flush; a failure
  // of either is told with the first message.
  OpenOutputSlot(group.front().mark);
  const bool recorded = RecordPackingGroup(steps);
  const bool flushed = recorded && platform::FlushFileSystemOf(RecordHostPath());
  CloseOutputSlot();
  if (!flushed) {
    // Packets the record may name stay for the next run unless the record
    // lets them go first.
    OpenOutputSlot(group.front().mark);
    const bool keep = !RecordGroupUndone(steps.front().workingName);
    CloseOutputSlot();
    for (GroupedMessage& grouped : group) {
      OpenOutputSlot(grouped.mark);
      if (keep) {
        KeepForTheNextRun(grouped);
      } else {
        platform::UnlockWhole(grouped.packet.file);
        platform::Close(grouped.packet.file);
        reportLine(kPacketNotWritten + grouped.message.messagePath);
      }
      CloseOutputSlot();
    }
    group.clear();
    ReleaseOutput();
    return false;
  }
  // The flush put the earlier groups' names and disposals on disk too.
  if (unflushed.any && !unflushed.elsewhere) LetFlushedGroupsGo(group.size());
  std::vector<std::string> named(group.size());
  std::size_t at = 0;
  try {
    StartNamingPackets();
    for (; at < group.size(); ++at) {
      OpenOutputSlot(group[at].mark);
      named[at] = NamePacketOf(group[at]);
      CloseOutputSlot();
      if (named[at].empty()) platform::Close(group[at].message.file);
    }
    StopNamingPackets();
    ListNamedPackets(named);
    for (at = 0; at < group.size(); ++at) {
      if (named[at].empty()) continue;
      OpenOutputSlot(group[at].mark);
      DisposeOf(group[at]);
      CloseOutputSlot();
      platform::Close(group[at].message.file);
    }
  } catch (...) {
    StopNamingPackets();
    // A run that ends here leaves the rest to the next: packets not yet
    // named stay under their working names, and the record names them.
    for (std::size_t rest = 0; rest < group.size(); ++rest) {
      if (named[rest].empty()) platform::KeepUnderWorkingName(group[rest].packet.file);
    }
    group.clear();
    ReleaseOutput();
    throw;
  }
  const bool namedAny = std::any_of(named.begin(), named.end(), [](const std::string& path) { return !path.empty(); });
  NoteDisposals(group.front().message.hostPath, MarkOf(group.front().message.file.opened).device);
  // Where the next group's flush does not reach them, they are flushed now.
  if (unflushed.elsewhere) FlushDisposals();
  group.clear();
  ReleaseOutput();
  namedInGroups |= namedAny;
  return namedAny;
}
bool FinishInterruptedGroup() {
  const std::vector<PacketStep> steps = InterruptedPacketSteps();
  if (steps.empty()) return false;
  bool listed = false;
  for (const PacketStep& step : steps) {
    const std::string working = platform::HostPathAsWritten(settings.outboundDir + step.workingName);
    const std::string target = platform::HostPath(settings.outboundDir + step.packetName);
    std::string bytes;
    switch (ReadRecordedPacket(working, step, bytes)) {
      case RecordedPacket::Whole:
        // Still under its working name: named, unless its name is taken;
        // then it goes, and its message waits.
        if (platform::IdentityOfName(target) || !platform::RenameHostFile(working, target)) {
          platform::DeleteHostFile(working);
          continue;
        }
        reportLine("Naming Packet Of An Interrupted Run -> " + settings.outboundDir + step.packetName);
        listed |= !ListInFlowFile({target}, FlavourOf(step.attribute)).empty();
        break;
      case RecordedPacket::Missing:
        // Named before the run was cut short: its message goes only while
        // the packet stands whole under its name.
        if (ReadRecordedPacket(target, step, bytes) != RecordedPacket::Whole) continue;
        break;
      case RecordedPacket::Cut:
        // Not all on disk when the run was cut short: it goes, and its
        // message waits.
        platform::DeleteHostFile(working);
        continue;
      case RecordedPacket::Foreign: continue;
    }
    DisposeFromRecord(step, bytes);
  }
  NoteDisposals(steps.front().messageHostPath, steps.front().message.device);
  FlushDisposals();
  return listed;
}
