/*
 * Turns the 190-byte stored header into a MessageHeader and back, with helpers for its attribute
 * word and text fields. Both directions take four text fields whole, NULs included, and then the
 * words through ForEachWord, so a change to the order of the text fields on one side must be made
 * on the other. The text helpers leave the stored field alone and return a new string.
 */
#include "format/message_header.h"

#include <algorithm>

namespace {

// The thirteen words from offset 164 on, in file order.
template <typename Header, typename Visit>
void ForEachWord(Header& h, Visit visit) {
  // Header is deduced as const when writing and as plain when reading, so this one list serves
  // both directions; reordering it changes the file layout.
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
    // Going through uint8_t keeps a byte above 0x7F from being sign-extended where char is signed.
    // Bytes 34 12 give 0x1234, and FF FF gives -1.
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
  // NULs count as blanks here, so text behind one survives: "AB\0CD" becomes "AB CD" unless the
  // field was cut first.
  std::string text = NulToSpace(field);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // Trimmed in place: the one copy of the field is the result.
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
  return text;
}
