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
  if (first != packets.rend()) packets.erase(std::prev(first.base()), packets.end());
}

std::string RecordText(const OutboundIdentity& outbound, const RecordContent& content) {
  std::string text = Sealed(std::string(kMagic) + " " + std::to_string(kVersion) + " " +
                            std::to_string(outbound.device) + " " + std::to_string(outbound.inode) + " " +
                            Escaped(outbound.realPath));
  for (const NameSpan& span : content.names) text += NamesLine(span);
  for (const BundleStep& step : content.bundles) text += BundleLine(step);
  for (const PacketStep& step : content.packets) text += PacketLine(step);
  for (const WaitingPacket& packet : content.waiting) {
    if (!packet.name.empty()) text += WaitingLine(packet.name, packet.flavour);
  }
  return text;
}
