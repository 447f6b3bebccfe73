/*
 * Turns steps into record lines and keeps the packet lists that such lines describe. Each line
 * function hands its entry to Line, which runs the matching field routine over a LineWriter and
 * seals the result; RecordText puts a head before lines made the same way. WaitingPackets pairs a
 * vector, which holds the order, with a map from name to index, and the two must change together.
 */
#include "record/record_format.h"

#include <algorithm>
#include <iterator>

#include "record/record_entries.h"

using namespace record_entries;

std::string NamesLine(const NameSpan& span) { return Line("N", span, SpanFields<LineWriter, const NameSpan>); }

std::string NamesFreedLine(std::int32_t first, std::int32_t last) {
  return Line("F", FreedNames{first, last}, FreedFields<LineWriter, const FreedNames>);
}

std::string BundleLine(const BundleStep& step) { return Line("B", step, BundleFields<LineWriter, const BundleStep>); }

std::string DoneLine(std::string_view copyName) {
  return Line("D", copyName, NameFields<LineWriter, const std::string_view>);
}

std::string PacketLine(const PacketStep& step) { return Line("P", step, PacketFields<LineWriter, const PacketStep>); }

// A kept of 0 writes no number, and the reader takes the missing word as 0: every step goes.
std::string GroupDoneLine(std::size_t kept) { return Line("G", kept, KeptFields<LineWriter, const std::size_t>); }

std::string GroupUndoneLine(std::string_view firstWorkingName) {
  return Line("U", firstWorkingName, NameFields<LineWriter, const std::string_view>);
}

std::string WaitingLine(std::string_view packetName, std::optional<Flavour> flavour) {
  const Waiting entry{std::string(packetName), flavour ? std::string(1, kFlavours[FlavourIndex(*flavour)].letter) : "-"};
  return Line("W", entry, WaitingFields<LineWriter, const Waiting>);
}

std::string RecordWord(std::string_view text) { return Escaped(text); }

void LetGroupGo(std::vector<PacketStep>& packets, std::string_view firstWorkingName) {
  // The group is the newest one; one whose lines never reached the record
  // lets nothing go.
  const auto first = std::find_if(packets.rbegin(), packets.rend(),
                                  [&](const PacketStep& step) { return step.workingName == firstWorkingName; });
  // base() points one past the step found, so prev goes back onto it: with steps a, b, c and the
  // name b, both b and c go.
  if (first != packets.rend()) packets.erase(std::prev(first.base()), packets.end());
}

WaitingPackets::WaitingPackets(std::vector<WaitingPacket> packets) : packets_(std::move(packets)) {
  for (std::size_t at = 0; at < packets_.size(); ++at) at_[packets_[at].name] = at;
}

bool WaitingPackets::Note(std::string_view name, Flavour flavour) {
  const auto at = at_.find(std::string(name));
  if (at != at_.end()) {
    packets_[at->second].flavour = flavour;
    return true;
  }
  // Counts the map, since the vector also holds emptied slots. A known name has returned above, so
  // its flavour can change even at the limit.
  if (at_.size() >= kRecordWaitingLimit) return false;
  at_.emplace(name, packets_.size());
  packets_.push_back({std::string(name), flavour});
  return true;
}

bool WaitingPackets::Listed(std::string_view name) {
  const auto at = at_.find(std::string(name));
  if (at == at_.end()) return false;
  // The slot stays, without its name: erasing it would shift later packets and make their indexes
  // in at_ wrong.
  packets_[at->second].name.clear();
  at_.erase(at);
  return true;
}

std::optional<Flavour> WaitingPackets::FlavourOf(std::string_view name) const {
  const auto at = at_.find(std::string(name));
  if (at == at_.end()) return std::nullopt;
  return packets_[at->second].flavour;
}

std::vector<WaitingPacket> WaitingPackets::InOrder() const {
  std::vector<WaitingPacket> waiting;
  waiting.reserve(at_.size());
  for (const WaitingPacket& packet : packets_) {
    if (!packet.name.empty()) waiting.push_back(packet);
  }
  return waiting;
}

std::string RecordText(const OutboundIdentity& outbound, const RecordContent& content) {
  // HeadVersion wants exactly five words here, so a blank in the path must be escaped.
  std::string text = Sealed(std::string(kMagic) + " " + std::to_string(kVersion) + " " +
                            std::to_string(outbound.device) + " " + std::to_string(outbound.inode) + " " +
                            Escaped(outbound.realPath));
  for (const NameSpan& span : content.names) text += NamesLine(span);
  for (const BundleStep& step : content.bundles) text += BundleLine(step);
  // Order matters: a later G line lets steps go from the front, a U line from the back.
  for (const PacketStep& step : content.packets) text += PacketLine(step);
  for (const WaitingPacket& packet : content.waiting) text += WaitingLine(packet.name, packet.flavour);
  return text;
}
