// A reader of FTS-0001 Type 2 packets for the tests, written from the
// layout alone and sharing nothing with the program's packet writer, so
// that a packet is judged by code that did not make it.
//
// Layout: a 58-byte header; packed messages, each a type word 2, seven
// words (origNode, destNode, origNet, destNet, attribute, cost), a 20-byte
// dateTime, toUserName, fromUserName and subject NUL-terminated, the text
// NUL-terminated; a word 0 ends the packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ParsedPacketHeader {
  std::uint16_t origNode = 0, destNode = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0,
                baud = 0, packetType = 0, origNet = 0, destNet = 0;
  std::uint8_t productCodeLow = 0, revisionMajor = 0;
  std::string password;  // 8 bytes as they stand
  std::uint16_t qOrigZone = 0, qDestZone = 0, auxNet = 0, capabilityCopy = 0;
  std::uint8_t productCodeHigh = 0, revisionMinor = 0;
  std::uint16_t capabilityWord = 0, origZone = 0, destZone = 0, origPoint = 0, destPoint = 0;
  std::string productData;  // 4 bytes
};

struct ParsedMessage {
  std::size_t offset = 0;  // of its type word
  std::uint16_t messageType = 0, origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0, cost = 0;
  std::string dateTime;  // the 20 bytes as they stand
  // Without their terminating NUL.
  std::string toUserName, fromUserName, subject, text;
};

struct ParsedPacket {
  ParsedPacketHeader header;
  std::vector<ParsedMessage> messages;  // those read whole
  bool endWordFound = false;
  std::size_t endOffset = 0;  // of the end word
  std::string trailing;       // bytes after the end word
  // Each a text with the offset where it was found: a layout break stops
  // the reading; a field over its FTS-0001 width (names 36 and subject 72
  // bytes with their NUL, a dateTime without NUL) is noted and read on.
  std::vector<std::string> faults;

  bool sound() const { return faults.empty() && endWordFound; }
};

ParsedPacket ParsePacket(const std::string& bytes);
