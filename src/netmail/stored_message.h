// One stored message as the scan hands it on: read, then decided on, and
// every later step on the file that was read.
#pragma once

#include <string>
#include <string_view>

#include "format/message_header.h"
#include "packet/write_packet.h"
#include "platform/files/file.h"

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

// The lines one kind of mail is reported with as it is packed, then killed
// or marked.
struct PackingLines {
  std::string_view packing;  // before the packet is written
  std::string_view killing;  // before the delete
  std::string_view marking;  // before the Sent mark, with DELETE:OFF
  // With DEBUG, once the packet is written: what DELETE says will follow.
  // Empty: no such line.
  std::string_view debugWillKill;
  std::string_view debugWillMark;
};

// Whether the message's subject names a file under PACKETS: it announces a
// bundle.
bool AnnouncesBundle(const MessageHeader& header);

// The line of what becomes of a packed message (killed, or with DELETE:OFF
// marked Sent), once the check that it is still as read passes; false,
// with the line that says so, when it changed.
bool AnnounceDisposal(const StoredMessage& message, const PackingLines& lines, bool kill);
// What that line announced: the delete, or the Sent mark (also when the
// delete fails).
void DisposeAnnounced(StoredMessage& message, bool kill);

// Whether the message is still as it was read when its packet is to get
// its name; false, with the line that says it waits, when it changed.
bool UnchangedForNaming(const StoredMessage& message);

// Deletes the message after its line, only while its name still leads to
// the file that was read and that file is unchanged; a name that leads
// nowhere is still deleted, so that its failure is reported.
bool KillStoredMessage(const StoredMessage& message, std::string_view killLine);

// Writes the header over the first 190 bytes of the open stored message, in
// place under a whole-file lock; the body and the length stay untouched. The
// file is the one that was read, never opened again by name, so a name
// replaced meanwhile (by a link, say) leads the write nowhere else.
void RewriteHeader(platform::File& file, const MessageHeader& header);
