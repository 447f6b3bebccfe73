// The bytes of a packet: the 58-byte packet header and the packed message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/message_header.h"

constexpr std::size_t kPacketHeaderSize = 58;
constexpr std::uint8_t kProductCode = 250;
// The bits a packed message keeps: Private, Crash, FileAttached, bit 10,
// ReturnReceiptRequest, IsReturnReceipt, AuditRequest.
constexpr std::uint16_t PacketAttributeMask = 0x7413;

// Longest names a reader of packets takes: 35 characters, subject 71.
constexpr std::size_t kPackedNameLimit = 35;
constexpr std::size_t kPackedSubjectLimit = 71;

struct PacketHeader {
  std::int16_t origNode = 0;
  std::int16_t destNode = 0;
  std::int16_t year = 0;
  std::int16_t month = 0;  // 0 = January
  std::int16_t day = 0;
  std::int16_t hour = 0;
  std::int16_t minute = 0;
  std::int16_t second = 0;
  std::int16_t origNet = 0;
  std::int16_t destNet = 0;
  std::int16_t origZone = 0;
  std::int16_t destZone = 0;
  std::int16_t origPoint = 0;  // 0: not from a point
  std::string password;  // at most 8 characters; empty: none
};

// Appends the 58 header bytes: the fields above with the constants of a Type 2
// packet (both zone fields of each side filled, product 250, revision 1.1).
// A packet from a point declares the Type 2+ capability, so that tossers
// read its origPoint; otherwise it claims none. The password is NUL-padded
// to its 8 bytes; without one the field is 8 blanks.
void AppendPacketHeader(std::string& bytes, const PacketHeader& header);

// The attribute a packed message carries: the bits of PacketAttributeMask.
std::int16_t PackedAttribute(std::int16_t attribute);

// A name field as packed: its text up to the first NUL, blanks removed at
// both ends, at most limit characters.
std::string PackedName(std::string_view field, std::size_t limit);

// The message text as packed: the body up to its first NUL.
std::string_view PackedText(std::string_view body);

// The 20 date bytes as packed: the field's text up to its first NUL, at
// most 19 characters, filled with blanks to 19, then a NUL. Some readers
// take the date as 20 fixed bytes, others up to its NUL; only a NUL in the
// last byte reads the same both ways.
std::string PackedDateTime(std::string_view field);
