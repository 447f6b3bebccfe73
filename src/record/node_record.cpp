#include "record/node_record.h"

#include <algorithm>

#include "config/settings.h"
#include "errors/error_trap.h"
#include "outbound/outbound.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "platform/process/clock.h"
#include "platform/process/console.h"
#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/files/file.h"
#include "platform/files/file_failure.h"
#include "platform/files/file_io.h"
#include "platform/files/own_files.h"
#include "platform/files/working_name.h"
#include "record/record_steps.h"

namespace {

// Names held at once: the record is written once for this many packets.
constexpr std::int32_t kNamesHeldAtOnce = 256;
// Far beyond what a day of names and a few bundles take.
constexpr std::size_t kRecordLimit = 4 << 20;
constexpr std::int32_t kNamesPerLead = 10000;
// Appended beyond this, the record is written afresh with what it holds
// now, so that a long run never grows it past what is read.
constexpr std::size_t kAppendedLimit = 256 << 10;

struct RunRecord {
  bool read = false;
  bool usable = false;            // the record can be written: its OUTBOUND is known
  OutboundIdentity outbound;
  std::string hostPath;
  std::vector<NameSpan> earlier;  // names earlier runs gave within the day
  RecordContent current;          // what a record written afresh holds
  WaitingPackets waiting;         // what current.waiting holds, kept by name
  std::vector<BundleStep> interrupted;
  std::vector<PacketStep> interruptedPackets;
  std::vector<NameSpan> held;     // by this run
  std::vector<NameSpan> given;    // by this run
  platform::File file;            // open once written by this run
  bool written = false;
  std::size_t appended = 0;  // bytes since it was written afresh
  bool bytesUnflushed = false;  // appended since its last flush
  bool nameUnflushed = false;   // written afresh, its directory not yet flushed
};

RunRecord record;


std::string RecordDosPath() { return RunOutbound().DosPathOf(kRecordName); }

// Renamed where it stands, never over another file, and reported.
bool SetAside(std::string_view why) {
  const std::string stamp = std::to_string(platform::WallClockNow().tv_sec);
  for (int n = 0; n < 100; ++n) {
    const std::string name = std::string(kRecordName) + "-" + stamp + (n > 0 ? "-" + std::to_string(n) : "") + ".bad";
    if (platform::IdentityOfName(RunOutbound().HostPathOf(name))) continue;
    bool renamed = false;
    {
      // Its failure is said below, naming the record.
      const platform::QuietFailures quiet;
      renamed = platform::RenameHostFile(record.hostPath, RunOutbound().HostPathOf(name));
    }
    if (!renamed) return false;
    reportLine(std::string(why) + RunOutbound().DosPathOf(name));
    WarningLine(record.hostPath, std::string(why.substr(0, why.size() - 4)) + " " + name);
    return true;
  }
  return false;
}

// A record that can be neither read nor set aside would leave every later
// run without its names: the run ends here and says why.
[[noreturn]] void EndRunAtRecord(const std::string& reason) {
  const std::string line = "Node Record Can Neither Be Read Nor Set Aside - Nothing Done -> " + RecordDosPath();
  reportLine(line);
  platform::ConsoleErrorLine("netship: cannot read node record " + record.hostPath + ": " + reason);
  throw RunStopped{kRunEndedExitCode};
}

// A name as shown in a line: as the record writes it, and short.
std::string Shown(std::string_view name) {
  std::string word = RecordWord(name);
  if (word.size() > 64) word = word.substr(0, 61) + "...";
  return word;
}

}  // namespace

void ReportDroppedStep(std::string_view kind, std::string_view name, const std::string& fault) {
  const std::string what = std::string(kind) + " " + Shown(name) + ": " + fault;
  reportLine("Node Record Step Dropped -> " + RecordDosPath() + " (" + what + ")");
  WarningLine(record.hostPath, "Node Record Step Dropped (" + what + ")");
}

namespace {

// Only steps that pass every check are kept, read or written afresh; true
// when one was dropped.
bool DropForeignSteps(RecordContent& content, int version) {
  const std::size_t steps = content.packets.size() + content.bundles.size() + content.waiting.size();
  std::erase_if(content.packets, [](const PacketStep& step) {
    const std::string fault = PacketStepFault(step);
    if (!fault.empty()) ReportDroppedStep("packet step", step.workingName, fault);
    return !fault.empty();
  });
  std::erase_if(content.waiting, [](const WaitingPacket& packet) {
    const std::string fault = WaitingFault(packet);
    if (!fault.empty()) ReportDroppedStep("waiting packet", packet.name, fault);
    return !fault.empty();
  });
  std::erase_if(content.bundles, [version](BundleStep& step) {
    const std::string fault = BundleStepFault(step, version);
    if (!fault.empty()) ReportDroppedStep("bundle step", step.copyName, fault);
    return !fault.empty();
  });
  return content.packets.size() + content.bundles.size() + content.waiting.size() < steps;
}

void EnsureRead() {
  if (!record.read) ReadNodeRecord();
}

// The record afresh, under a working name, flushed, then under its name in
// place of the old one; afterwards entries are appended. flushName false:
// the flush of its directory is left to FlushWritten.
bool WriteAfresh(bool flushName = true) {
  platform::File file;
  if (platform::CreateUnderWorkingName(file, RecordDosPath()) != platform::CreateResult::Created) return false;
  record.current.waiting = record.waiting.InOrder();
  bool written = platform::Write(file, RecordText(record.outbound, record.current)) && platform::Flush(file) &&
                 platform::ReplaceUnderName(file, record.hostPath);
  if (written && flushName) written = platform::FlushDirectoryOf(record.hostPath);
  if (!written) return false;
  record.file = std::move(file);
  record.written = true;
  record.appended = 0;
  record.bytesUnflushed = false;
  record.nameUnflushed = !flushName;
  return true;
}

// What this run wrote of the record and left unflushed, on disk.
bool FlushWritten() {
  if (record.bytesUnflushed && !platform::Flush(record.file)) return false;
  record.bytesUnflushed = false;
  if (record.nameUnflushed && !platform::FlushDirectoryOf(record.hostPath)) return false;
  record.nameUnflushed = false;
  return true;
}

// The entry is in record.current already. durable: on disk before return;
// otherwise the flush that follows puts it there (the group's, or
// FlushBundleStep, which withCopy leaves a fresh record's name to as well).
bool WriteEntry(const std::string& line, bool durable, bool withCopy = false) {
  EnsureRead();
  if (!record.usable) return false;
  if (!record.written || record.appended + line.size() > kAppendedLimit) return WriteAfresh(!withCopy);
  if (!platform::Write(record.file, line)) return false;
  record.appended += line.size();
  record.bytesUnflushed = true;
  return !durable || FlushWritten();
}

}  // namespace

std::string RecordHostPath() { return RunOutbound().HostPathOf(kRecordName); }

FileMark MarkOf(const platform::FileIdentity& identity) {
  return {static_cast<std::uint64_t>(identity.device), static_cast<std::uint64_t>(identity.inode), identity.size,
          static_cast<std::int64_t>(identity.modified.tv_sec), static_cast<std::int64_t>(identity.modified.tv_nsec)};
}

namespace {

// Renamed aside, or else the run ends: a record that is neither read nor
// out of the way would hold back every packet without a word.
void SetAsideOrEnd(std::string_view why, const std::string& reason) {
  if (!SetAside(why)) EndRunAtRecord(reason);
}

// The record's bytes; nullopt where there are none to read (missing, or
// set aside unread): the run starts a fresh one.
std::optional<std::string> RecordBytes() {
  std::string bytes;
  switch (platform::ReadOwnFile(record.hostPath, kRecordLimit, bytes)) {
    case platform::OwnFileRead::Read: return bytes;
    case platform::OwnFileRead::Missing: return std::nullopt;
    case platform::OwnFileRead::NotOurs:
      // A link, a directory, a FIFO, a second link or another user's file:
      // never read nor written through, only renamed out of the way.
      SetAsideOrEnd("Node Record Not A File Of Ours, Set Aside As -> ", "not a file of ours");
      return std::nullopt;
    case platform::OwnFileRead::Failed:
      SetAsideOrEnd("Node Record Unreadable, Set Aside As -> ", platform::LastFailureText());
      return std::nullopt;
  }
  return std::nullopt;
}

// What a record holds that is ours: one that is damaged or of another
// OUTBOUND is set aside, and holds nothing.
ReadRecord TrustedContent(const std::string& bytes) {
  ReadRecord read = bytes.size() > kRecordLimit ? ReadRecord{} : ReadRecordText(bytes, record.outbound);
  switch (read.state) {
    case RecordState::Damaged:
      SetAsideOrEnd("Node Record Damaged, Set Aside As -> ", "damaged");
      read.content = {};
      break;
    case RecordState::Foreign:
      SetAsideOrEnd("Node Record Of Another OUTBOUND, Set Aside As -> ", "of another OUTBOUND");
      read.content = {};
      break;
    case RecordState::Cut:
      reportLine("Node Record Cut Short, Its Last Entry Dropped -> " + RecordDosPath());
      WarningLine(record.hostPath, "Node Record Cut Short, Its Last Entry Dropped");
      break;
    case RecordState::Read: break;
  }
  return read;
}

}  // namespace

void ReadNodeRecord() {
  record = RunRecord{};
  record.read = true;
  // A missing OUTBOUND is reported by the steps that write there.
  const Outbound& outbound = RunOutbound();
  if (!outbound.found) return;
  record.outbound = {outbound.device, outbound.inode, outbound.realPath};
  record.hostPath = RecordHostPath();
  // OUTBOUND names no directory: every step that writes there fails with
  // its own report.
  if (platform::HoldsNul(record.hostPath)) return;
  const std::optional<std::string> bytes = RecordBytes();
  record.usable = true;
  if (!bytes) return;
  ReadRecord read = TrustedContent(*bytes);
  const bool dropped = DropForeignSteps(read.content, read.version);
  ForgetOldNames(read.content.names, platform::WallClockNow().tv_sec);
  record.earlier = read.content.names;
  record.interrupted = read.content.bundles;
  record.interruptedPackets = read.content.packets;
  record.waiting = WaitingPackets(read.content.waiting);
  record.current = std::move(read.content);
  // Without them on disk, so that no later run meets them again; failing,
  // the next run drops them as this one did.
  if (dropped) WriteAfresh();
}

void ForgetNodeRecord() { record = RunRecord{}; }

std::optional<std::int32_t> GivenNamesUpTo(std::int32_t number) {
  EnsureRead();
  if (const NameSpan* span = SpanHolding(record.given, number)) return span->last;
  if (const NameSpan* span = SpanHolding(record.earlier, number)) return span->last;
  return std::nullopt;
}

bool HoldPacketName(std::int32_t number, bool durable) {
  EnsureRead();
  if (SpanHolding(record.held, number) != nullptr) return true;
  NameSpan span{number, std::min(number + kNamesHeldAtOnce - 1, number / kNamesPerLead * kNamesPerLead + 9999),
                platform::WallClockNow().tv_sec};
  // Held names stop short of names given earlier: those are never ours.
  const auto next = std::upper_bound(record.earlier.begin(), record.earlier.end(), number,
                                     [](std::int32_t n, const NameSpan& s) { return n < s.first; });
  if (next != record.earlier.end() && next->first <= span.last) span.last = next->first - 1;
  AddNames(record.current.names, span);
  if (!WriteEntry(NamesLine(span), durable)) {
    RemoveNames(record.current.names, span.first, span.last);
    return false;
  }
  record.held.push_back(span);
  return true;
}

void NoteNameGiven(std::int32_t number) {
  AddNames(record.given, {number, number, platform::WallClockNow().tv_sec});
}

bool RecordBundleStep(const BundleStep& step) {
  std::erase_if(record.current.bundles, [&](const BundleStep& b) { return b.copyName == step.copyName; });
  record.current.bundles.push_back(step);
  return WriteEntry(BundleLine(step), false, true);
}

bool FlushBundleStep() { return FlushWritten(); }

void RecordStepDone(std::string_view copyName) {
  std::erase_if(record.current.bundles, [&](const BundleStep& b) { return b.copyName == copyName; });
  std::erase_if(record.interrupted, [&](const BundleStep& b) { return b.copyName == copyName; });
  // Lost, the step is looked at again by the next run, which finds it over.
  WriteEntry(DoneLine(copyName), false);
}

bool RecordPackingGroup(const std::vector<PacketStep>& steps) {
  std::string lines;
  for (const PacketStep& step : steps) {
    lines += PacketLine(step);
    record.current.packets.push_back(step);
  }
  return WriteEntry(lines, false);
}

void RecordGroupDone(std::size_t kept) {
  auto& packets = record.current.packets;
  packets.erase(packets.begin(), packets.end() - static_cast<std::ptrdiff_t>(std::min(kept, packets.size())));
  record.interruptedPackets.clear();
  WriteEntry(GroupDoneLine(kept), false);
}

bool RecordGroupUndone(std::string_view firstWorkingName) {
  LetGroupGo(record.current.packets, firstWorkingName);
  return WriteEntry(GroupUndoneLine(firstWorkingName), true);
}

bool OnRecordFileSystem(std::uint64_t device) { return record.usable && record.outbound.device == device; }

std::vector<PacketStep> InterruptedPacketSteps() {
  EnsureRead();
  return record.interruptedPackets;
}

void RecordPacketWaiting(std::string_view name, Flavour flavour) {
  EnsureRead();
  // Beyond what a record keeps, the packet goes as normal mail: it is
  // listed all the same. Lost, the same.
  if (record.waiting.Note(name, flavour)) WriteEntry(WaitingLine(name, flavour), false);
}

void RecordPacketListed(std::string_view name) {
  EnsureRead();
  if (record.waiting.Listed(name)) WriteEntry(WaitingLine(name, std::nullopt), false);
}

std::optional<Flavour> WaitingPacketFlavour(std::string_view name) {
  EnsureRead();
  return record.waiting.FlavourOf(name);
}

std::vector<BundleStep> InterruptedBundleSteps() {
  EnsureRead();
  return record.interrupted;
}

void CloseNodeRecord() {
  if (record.written) {
    // Held names never given are free again; lost, they are only held a day.
    std::string freed;
    for (const NameSpan& held : record.held) {
      std::vector<NameSpan> left{held};
      for (const NameSpan& given : record.given) RemoveNames(left, given.first, given.last);
      for (const NameSpan& span : left) freed += NamesFreedLine(span.first, span.last);
    }
    if (!freed.empty()) platform::Write(record.file, freed);
    platform::Close(record.file);
  }
  record = RunRecord{};
}
