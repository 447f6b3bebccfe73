// One stored message as the scan hands it on: read, then decided on.
#pragma once

#include <string>

#include "netmail/message_header.h"

constexpr std::int64_t kMessageSizeLimit = 32765;  // header included
constexpr std::int64_t kBodySizeLimit = kMessageSizeLimit - static_cast<std::int64_t>(kMessageHeaderSize);

struct StoredMessage {
  std::string entryName;    // "12.MSG"
  std::string messagePath;  // netmailDir + entryName
  MessageHeader header;
  std::string body;         // every byte after the header; empty when not read
  bool bodyRead = false;    // false when the file was over the size limit
};
