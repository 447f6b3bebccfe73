// The node's record as bytes: what it holds, and how it is written and read
// back. A text of lines, each ending in the CRC-32 of its own bytes, so that
// a record cut short or damaged is known for what it is, and a head naming
// the OUTBOUND it belongs to, so that one of another directory is never
// taken for ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "outbound/flavour.h"
#include "record/name_spans.h"
#include "record/record_words.h"

// The outbound directory a record belongs to: where the system finds it
// and which directory that is.
struct OutboundIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string realPath;
  bool operator==(const OutboundIdentity&) const = default;
};

// Which file, as long and as old as it was: a message or a bundle as it
// was opened.
struct FileMark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileMark&) const = default;
};

// A bundle copy about to get its name in OUTBOUND: until it is done (its
// bundle emptied, its message killed, the copy listed for the mailer) the
// next run finishes or removes it from this.
struct BundleStep {
  std::string copyName;  // the name in OUTBOUND
  // Below PACKETS, "/" between its components; a record of version 1 kept
  // the bundle's host path instead.
  std::string sourcePath;
  FileMark source;
  std::string messageHostPath;
  FileMark message;
  // Which file the copy is, made before its step is recorded (a record of
  // version 1 did not keep it: 0 and 0). Its size and date are the bundle's.
  std::uint64_t copyDevice = 0;
  std::uint64_t copyInode = 0;
  bool operator==(const BundleStep&) const = default;
};

// A packet of a group, on disk under its working name in OUTBOUND, about
// to be named: until its group is done the next run names it (when it is
// still whole under its working name) and disposes of its message.
struct PacketStep {
  std::string workingName;
  std::string packetName;
  std::int64_t size = 0;
  std::uint32_t crc = 0;  // of the packet's bytes
  std::string messageHostPath;
  FileMark message;
  bool kill = true;  // the message is killed, or (DELETE:OFF) marked Sent
  std::int16_t attribute = 0;  // the message's, which tells the mailer's flavour
  bool operator==(const PacketStep&) const = default;
};

// A named packet the mailer could not be told of (busy, a failure), kept
// with its flavour until a later run lists it.
struct WaitingPacket {
  std::string name;
  Flavour flavour = Flavour::Normal;
  bool operator==(const WaitingPacket&) const = default;
};

struct RecordContent {
  std::vector<NameSpan> names;  // ascending and apart
  std::vector<BundleStep> bundles;
  std::vector<PacketStep> packets;  // of the group not yet done
  std::vector<WaitingPacket> waiting;
  bool operator==(const RecordContent&) const = default;
};

// Waiting packets in the order they came, found by name: a listed one is
// taken out where it stands, so that no other moves.
class WaitingPackets {
 public:
  WaitingPackets() = default;
  explicit WaitingPackets(std::vector<WaitingPacket> packets);
  // Adds it, or gives it its new flavour; false for a new one once as many
  // wait as a record keeps.
  bool Note(std::string_view name, Flavour flavour);
  // True when it was waiting.
  bool Listed(std::string_view name);
  std::optional<Flavour> FlavourOf(std::string_view name) const;
  // Those still waiting, in their order.
  std::vector<WaitingPacket> InOrder() const;

 private:
  std::vector<WaitingPacket> packets_;  // a listed one's name emptied
  std::unordered_map<std::string, std::size_t> at_;
};

// The record as it is written afresh: its head, then every entry.
std::string RecordText(const OutboundIdentity& outbound, const RecordContent& content);

// The lines appended as steps happen.
std::string NamesLine(const NameSpan& span);
std::string NamesFreedLine(std::int32_t first, std::int32_t last);
std::string BundleLine(const BundleStep& step);
std::string DoneLine(std::string_view copyName);
std::string PacketLine(const PacketStep& step);
// Every packet step before it is done but the last kept ones: those of a
// group recorded since, whose packets are not yet named.
std::string GroupDoneLine(std::size_t kept = 0);
// The steps of a group, from the one of that working name on, are let go:
// the group is not to be named.
std::string GroupUndoneLine(std::string_view firstWorkingName);
// A packet waits for the mailer with its flavour; without one, it is listed.
std::string WaitingLine(std::string_view packetName, std::optional<Flavour> flavour);
void LetGroupGo(std::vector<PacketStep>& packets, std::string_view firstWorkingName);

enum class RecordState {
  Read,     // whole and ours
  Cut,      // ours, its last line cut short (an append that never completed): the rest is read
  Damaged,  // not a record, or a line fails its check
  Foreign,  // a record of another OUTBOUND
};

struct ReadRecord {
  RecordState state = RecordState::Damaged;
  int version = 0;  // of the head read
  RecordContent content;
};

// Beyond these a record is more than any run writes: damaged. A line holds
// at most a few paths; a run leaves at most two groups of packet steps
// (one recorded while the one before waits for its flush); bundle steps
// wait only while the mailer cannot be told of their copies.
inline constexpr std::size_t kRecordLineLimit = 64 << 10;
inline constexpr std::size_t kRecordPacketStepLimit = 4096;
inline constexpr std::size_t kRecordBundleStepLimit = 4096;
inline constexpr std::size_t kRecordWaitingLimit = 10000;
// Above the largest packet a run writes (one message of at most 32,765
// bytes): what a packet step's size may say.
inline constexpr std::int64_t kRecordPacketSizeLimit = 64 << 10;

ReadRecord ReadRecordText(std::string_view bytes, const OutboundIdentity& outbound);

// A text as it stands in a record's line, one word: blanks, control bytes
// and "%" as %XX. Safe to show in a report line.
std::string RecordWord(std::string_view text);
