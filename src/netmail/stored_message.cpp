#include "netmail/stored_message.h"

#include <algorithm>
#include <array>

#include "config/settings.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "platform/directories/dos_path.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"

namespace {

const std::string kChangedWhilePacked = "Message Changed While Being Packed, Left For a Later Run -> ";
const std::string kChangedAfterPacking = "Message Changed After Packing, Neither Killed Nor Marked -> ";
const std::string kChangedNotKilled = "Message Changed Since It Was Read, Not Killed -> ";
const std::string kMarkedInstead = "Message Could Not Be Killed, Marking It as SENT -> ";

// A message another program changed under us: reported, and a warning on
// standard error (the text without its " -> ").
void ReportChanged(const std::string& text, const StoredMessage& message) {
  reportLine(text, message.messagePath);
  WarningLine(message.hostPath, std::string_view(text).substr(0, text.size() - 4));
}

// The file that was read is as it was read, and its name leads to it or to
// nothing (a name that leads nowhere lets the delete report its failure).
// A name that now leads to another file (a link put there, a new message
// under the old name) is never deleted or written for this message.
bool StillAsRead(const StoredMessage& message) { return platform::StillAsOpened(message.hostPath, message.file); }

}  // namespace

bool AnnounceDisposal(const StoredMessage& message, const PackingLines& lines, bool kill) {
  if (!StillAsRead(message)) {
    ReportChanged(kChangedAfterPacking, message);
    return false;
  }
  reportLine(kill ? lines.killing : lines.marking, message.messagePath);
  return true;
}

void DisposeAnnounced(StoredMessage& message, bool kill) {
  if (kill) {
    if (platform::DeleteHostFile(message.hostPath)) return;
    reportLine(kMarkedInstead, message.messagePath);
  }
  message.header.attribute = WithAttribute(message.header.attribute, kSent);
  RewriteHeader(message.file, message.header);
}

bool AnnouncesBundle(const MessageHeader& header) {
  const std::string_view subject = FieldView(header.subject);
  const std::string_view packets = settings.packetsDir;
  if (packets.empty() || packets.size() > subject.size()) return false;
  // Every message asks this: the subject in upper case and both in DOS
  // separators are made on the stack, the subject field's size.
  const auto dosSeparator = [](char c) { return c == '/' ? '\\' : c; };
  std::array<char, sizeof header.subject> upperSubject;
  std::array<char, sizeof header.subject> dosPackets;
  std::transform(subject.begin(), subject.end(), upperSubject.begin(),
                 [&](char c) { return dosSeparator(platform::AsciiUpper(c)); });
  std::transform(packets.begin(), packets.end(), dosPackets.begin(), dosSeparator);
  return std::string_view(upperSubject.data(), subject.size()).find(std::string_view(dosPackets.data(), packets.size())) !=
         std::string_view::npos;
}

bool UnchangedForNaming(const StoredMessage& message) {
  if (platform::UnchangedSinceOpen(message.file)) return true;
  ReportChanged(kChangedWhilePacked, message);
  return false;
}

bool KillStoredMessage(const StoredMessage& message, std::string_view killLine) {
  if (!StillAsRead(message)) {
    ReportChanged(kChangedNotKilled, message);
    return false;
  }
  reportLine(killLine, message.messagePath);
  return platform::DeleteHostFile(message.hostPath);
}

void RewriteHeader(platform::File& file, const MessageHeader& header) {
  platform::LockWhole(file);
  const bool written = platform::WriteAt(file, 0, HeaderBytes(header));
  platform::UnlockWhole(file);
  // Our own mark is no change by another program.
  if (written) platform::AcceptOwnWrites(file);
}
