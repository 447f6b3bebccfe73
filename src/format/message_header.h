// The stored message record: the 190-byte header of a *.msg file, the text
// views of its name fields, and its attribute word as bits. A pure format,
// shared by the stored messages and the packets made of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t kMessageHeaderSize = 190;

struct MessageHeader {
  std::array<char, 36> fromUserName{};
  std::array<char, 36> toUserName{};
  std::array<char, 72> subject{};
  std::array<char, 20> dateTime{};
  std::int16_t timesRead = 0;
  std::int16_t destNode = 0;
  std::int16_t origNode = 0;
  std::int16_t cost = 0;
  std::int16_t origNet = 0;
  std::int16_t destNet = 0;
  std::int16_t destZone = 0;
  std::int16_t origZone = 0;
  std::int16_t destPoint = 0;
  std::int16_t origPoint = 0;
  std::int16_t replyTo = 0;
  std::int16_t attribute = 0;
  std::int16_t nextReply = 0;
};

// The record from and to its little-endian file layout, bit for bit.
MessageHeader HeaderFromBytes(std::string_view bytes);  // at least 190 bytes
std::string HeaderBytes(const MessageHeader& header);  // exactly 190 bytes

// A word as stored messages and packets hold it: little-endian, the
// two's-complement pattern of the signed value.
inline void AppendWord(std::string& bytes, std::int16_t value) {
  const auto word = static_cast<std::uint16_t>(value);
  const char pair[2] = {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
  bytes.append(pair, 2);
}

// Attribute bits of the stored message.
enum AttributeBit : std::uint16_t {
  kPrivate = 0x0001,
  kCrash = 0x0002,
  kRecd = 0x0004,
  kSent = 0x0008,
  kFileAttached = 0x0010,
  kInTransit = 0x0020,
  kOrphan = 0x0040,
  kKillSent = 0x0080,
  kLocal = 0x0100,
  kHoldForPickup = 0x0200,
  kFileRequest = 0x0800,
  kReturnReceiptRequest = 0x1000,
  kIsReturnReceipt = 0x2000,
  kAuditRequest = 0x4000,
  kFileUpdateReq = 0x8000,
};

// A bit of the word, tested and set on the word itself.
bool HasAttribute(std::int16_t attribute, AttributeBit bit);
std::int16_t WithAttribute(std::int16_t attribute, AttributeBit bit);

// Every NUL a space, same length.
std::string NulToSpace(std::string_view text);
// NulToSpace of the whole field, spaces removed at both ends.
std::string FieldText(std::string_view field);

template <std::size_t N>
std::string_view FieldView(const std::array<char, N>& field) {
  return std::string_view(field.data(), N);
}

// Cuts a text field after its first NUL: the NUL stays, every later byte
// becomes a space. A field without NUL is unchanged.
template <std::size_t N>
void CutAtFirstNul(std::array<char, N>& field) {
  bool cut = false;
  for (char& c : field) {
    if (cut) c = ' ';
    if (c == '\0') cut = true;
  }
}
