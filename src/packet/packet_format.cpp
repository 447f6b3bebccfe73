#include "packet/packet_format.h"

#include <algorithm>

namespace {

constexpr std::size_t kPasswordBytes = 8;
// The capability word of the Type 2+ layout and its byte-swapped copy,
// by which a reader tells the word from chance bytes.
constexpr std::int16_t kTypeTwoPlus = 0x0001;
constexpr std::int16_t kTypeTwoPlusCopy = 0x0100;

void AppendPasswordField(std::string& bytes, std::string_view password) {
  if (password.empty()) {
    bytes.append(kPasswordBytes, ' ');
    return;
  }
  const std::string_view kept = password.substr(0, kPasswordBytes);
  bytes.append(kept);
  bytes.append(kPasswordBytes - kept.size(), '\0');
}

}  // namespace

void AppendPacketHeader(std::string& bytes, const PacketHeader& header) {
  const bool fromPoint = header.origPoint != 0;
  AppendWord(bytes, header.origNode);
  AppendWord(bytes, header.destNode);
  AppendWord(bytes, header.year);
  AppendWord(bytes, header.month);
  AppendWord(bytes, header.day);
  AppendWord(bytes, header.hour);
  AppendWord(bytes, header.minute);
  AppendWord(bytes, header.second);
  AppendWord(bytes, 0);  // baud
  AppendWord(bytes, 2);  // packet type
  AppendWord(bytes, header.origNet);
  AppendWord(bytes, header.destNet);
  bytes.push_back(static_cast<char>(kProductCode));  // product code, low byte
  bytes.push_back(1);                                 // revision, major
  AppendPasswordField(bytes, header.password);
  AppendWord(bytes, header.origZone);                 // zone fields of the older layout
  AppendWord(bytes, header.destZone);
  AppendWord(bytes, 0);  // auxNet
  AppendWord(bytes, fromPoint ? kTypeTwoPlusCopy : 0);  // capability word, byte-swapped copy
  bytes.push_back(static_cast<char>(kProductCode));  // product code, high byte
  bytes.push_back(1);                                 // revision, minor
  AppendWord(bytes, fromPoint ? kTypeTwoPlus : 0);  // capability word
  AppendWord(bytes, header.origZone);
  AppendWord(bytes, header.destZone);
  AppendWord(bytes, header.origPoint);
  AppendWord(bytes, 0);  // destPoint
  bytes.append(4, '\0');  // product data
}

std::int16_t PackedAttribute(std::int16_t attribute) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(attribute) & PacketAttributeMask);
}

std::string PackedName(std::string_view field, std::size_t limit) {
  const size_t nul = field.find('\0');
  std::string text = FieldText(field.substr(0, nul));
  if (text.size() > limit) text.resize(limit);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string_view PackedText(std::string_view body) { return body.substr(0, body.find('\0')); }

std::string PackedDateTime(std::string_view field) {
  constexpr std::size_t kDateTimeBytes = 20;
  const std::string_view text = field.substr(0, std::min(field.find('\0'), kDateTimeBytes - 1));
  std::string date(kDateTimeBytes, ' ');
  date.replace(0, text.size(), text);
  date.back() = '\0';
  return date;
}
