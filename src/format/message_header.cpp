#include "format/message_header.h"

#include <algorithm>

namespace {

constexpr std::size_t kBitCount = 16;

// The thirteen words from offset 164 on, in file order.
template <typename Header, typename Visit>
void ForEachWord(Header& h, Visit visit) {
  for (auto* word : {&h.timesRead, &h.destNode, &h.origNode, &h.cost, &h.origNet, &h.destNet, &h.destZone,
                     &h.origZone, &h.destPoint, &h.origPoint, &h.replyTo, &h.attribute, &h.nextReply}) {
    visit(*word);
  }
}

template <std::size_t N>
void TakeField(std::array<char, N>& field, std::string_view bytes, std::size_t& at) {
  std::copy_n(bytes.data() + at, N, field.data());
  at += N;
}

template <std::size_t N>
void PutField(std::string& bytes, const std::array<char, N>& field) {
  bytes.append(field.data(), N);
}

}  // namespace

MessageHeader HeaderFromBytes(std::string_view bytes) {
  MessageHeader header;
  std::size_t at = 0;
  TakeField(header.fromUserName, bytes, at);
  TakeField(header.toUserName, bytes, at);
  TakeField(header.subject, bytes, at);
  TakeField(header.dateTime, bytes, at);
  ForEachWord(header, [&](std::int16_t& word) {
    const auto low = static_cast<std::uint8_t>(bytes[at]);
    const auto high = static_cast<std::uint8_t>(bytes[at + 1]);
    word = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    at += 2;
  });
  return header;
}

std::string HeaderBytes(const MessageHeader& header) {
  std::string bytes;
  bytes.reserve(kMessageHeaderSize);
  PutField(bytes, header.fromUserName);
  PutField(bytes, header.toUserName);
  PutField(bytes, header.subject);
  PutField(bytes, header.dateTime);
  ForEachWord(header, [&](const std::int16_t& word) { AppendWord(bytes, word); });
  return bytes;
}

std::string AttributeToBits(std::int16_t attribute) {
  std::string bits(kBitCount, '0');
  if (attribute == 0) return bits;
  if (attribute < 0) bits[0] = '1';
  std::uint16_t mask = 0x4000;
  for (std::size_t k = 1; k < kBitCount; ++k, mask >>= 1) {
    if (static_cast<std::uint16_t>(attribute) & mask) bits[k] = '1';
  }
  return bits;
}

std::int16_t BitsToAttribute(std::string_view bits) {
  const std::string padded = std::string(kBitCount, '0') + std::string(bits);
  const std::string_view last = std::string_view(padded).substr(padded.size() - kBitCount);
  std::uint16_t result = last[0] == '1' ? 0x8000 : 0;
  std::uint16_t mask = 0x4000;
  for (std::size_t k = 1; k < kBitCount; ++k, mask >>= 1) {
    if (last[k] == '1') result |= mask;
  }
  return static_cast<std::int16_t>(result);
}

bool HasAttribute(std::int16_t attribute, AttributeBit bit) { return (static_cast<std::uint16_t>(attribute) & bit) != 0; }

std::int16_t WithAttribute(std::int16_t attribute, AttributeBit bit) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(attribute) | bit);
}

std::string NulToSpace(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '\0', ' ');
  return result;
}

std::string FieldText(std::string_view field) {
  const std::string text = NulToSpace(field);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}
