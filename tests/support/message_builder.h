// Stored messages for tests, laid out byte by byte from the *.msg format
// (190-byte header, then the text), independently of the program's reader.
#pragma once

#include <cstdint>
#include <string>

struct TestMessage {
  std::string fromUserName = "Sysop";
  std::string toUserName = "AreaFix";
  std::string subject = "password";
  std::string dateTime = "15 Jan 26  10:20:30";
  std::int16_t timesRead = 0;
  std::int16_t destNode = 0;
  std::int16_t origNode = 1;
  std::int16_t cost = 0;
  std::int16_t origNet = 250;
  std::int16_t destNet = 250;
  std::int16_t destZone = 2;
  std::int16_t origZone = 2;
  std::int16_t destPoint = 0;
  std::int16_t origPoint = 0;
  std::int16_t replyTo = 0;
  std::uint16_t attribute = 0;
  std::int16_t nextReply = 0;
  std::string body = "%LIST\r";
  // A text with no NUL is ended by one, as a finished message is, unless it
  // is to stand as a writer left it so far.
  bool unended = false;
};

// Each text field is copied as given (it may hold NULs and leftovers) and
// filled with NULs to its width.
std::string StoredMessageBytes(const TestMessage& message);

// The word at a byte offset, little-endian, unsigned.
std::uint16_t WordAt(const std::string& bytes, std::size_t offset);
