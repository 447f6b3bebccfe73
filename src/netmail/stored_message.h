// One stored message as the scan hands it on: read, then decided on, and
// every later step on the file that was read.
#pragma once

#include <string>

#include "netmail/message_header.h"
#include "platform/file.h"

constexpr std::int64_t kMessageSizeLimit = 32765;  // header included
constexpr std::int64_t kBodySizeLimit = kMessageSizeLimit - static_cast<std::int64_t>(kMessageHeaderSize);

struct StoredMessage {
  std::string entryName;    // "12.MSG"
  std::string messagePath;  // netmailDir + entryName
  std::string hostPath;     // the name it has on disk, letter case and all
  // Open from the read until the message is done with: the header rewrite
  // writes through it, and the checks below ask it what was read.
  platform::File file;
  MessageHeader header;
  std::string body;         // every byte after the header; empty when not read
  bool bodyRead = false;    // false when the file was over the size limit
};

// Packs the message into a packet of its own, unless it changes before the
// packet gets its name (another program still writing it): then the packet
// is dropped, and the line says the message waits. True when packed.
bool PackStoredMessage(const StoredMessage& message);

// Deletes the message, or with DELETE:OFF marks it Sent through the file
// that was read (header as in memory, attribute as read plus Sent), after
// killLine or markLine. A message that changed since it was read, or whose
// name now leads to another file, is neither deleted nor marked; one whose
// delete fails is marked instead, so that no later run packs it again.
void KillOrMarkPacked(StoredMessage& message, std::string_view killLine, std::string_view markLine);

// Deletes the message after its line, only while its name still leads to
// the file that was read and that file is unchanged; a name that leads
// nowhere is still deleted, so that its failure is reported.
bool KillStoredMessage(const StoredMessage& message, std::string_view killLine);
