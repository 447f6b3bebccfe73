#include "netmail/stored_message.h"

#include "config/settings.h"
#include "netmail/packet_not_written.h"
#include "output/output.h"
#include "packet/write_packet.h"

namespace {

const std::string kChangedWhilePacked = "Message Changed While Being Packed, Left For a Later Run -> ";
const std::string kChangedAfterPacking = "Message Changed After Packing, Neither Killed Nor Marked -> ";
const std::string kChangedNotKilled = "Message Changed Since It Was Read, Not Killed -> ";
const std::string kMarkedInstead = "Message Could Not Be Killed, Marking It as SENT -> ";

// The file that was read is as it was read, and its name leads to it or to
// nothing (a name that leads nowhere lets the delete report its failure).
// A name that now leads to another file (a link put there, a new message
// under the old name) is never deleted or written for this message.
bool StillAsRead(const StoredMessage& message) {
  if (!platform::UnchangedSinceOpen(message.file)) return false;
  return platform::NameLeadsTo(message.hostPath, message.file.opened) || platform::NameFree(message.hostPath);
}

}  // namespace

bool PackStoredMessage(const StoredMessage& message) {
  bool changed = false;
  const bool written = WritePacket(message.header, message.body, [&] {
    changed = !platform::UnchangedSinceOpen(message.file);
    return !changed;
  });
  if (written) return true;
  if (changed) {
    reportLine(kChangedWhilePacked + message.messagePath);
  } else {
    ReportPacketNotWritten(message.messagePath);
  }
  return false;
}

void KillOrMarkPacked(StoredMessage& message, std::string_view killLine, std::string_view markLine) {
  if (!StillAsRead(message)) {
    reportLine(kChangedAfterPacking + message.messagePath);
    return;
  }
  if (settings.deleteProcessed) {
    reportLine(std::string(killLine) + message.messagePath);
    if (platform::DeleteHostFile(message.hostPath)) return;
    reportLine(kMarkedInstead + message.messagePath);
  } else {
    reportLine(std::string(markLine) + message.messagePath);
  }
  message.header.attribute = WithAttribute(message.header.attribute, kSent);
  RewriteHeader(message.file, message.header);
}

bool KillStoredMessage(const StoredMessage& message, std::string_view killLine) {
  if (!StillAsRead(message)) {
    reportLine(kChangedNotKilled + message.messagePath);
    return false;
  }
  reportLine(std::string(killLine) + message.messagePath);
  return platform::DeleteHostFile(message.hostPath);
}
