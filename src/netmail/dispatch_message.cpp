#include "netmail/dispatch_message.h"

#include "config/settings.h"
#include "netmail/decide_routing.h"
#include "netmail/transfer_bundle.h"
#include "output/output.h"
#include "platform/dos_path.h"

namespace {

bool IsDirect(const MessageHeader& header) {
  return header.destNet == settings.destNet && header.destNode == settings.destNode;
}

// Netmail to the uplink's area manager or file manager: packed unless sent.
void PackForRobot(StoredMessage& message) {
  if (HasAttribute(message.header.attribute, kSent)) {
    reportLine("  Message Has Already Been SENT -> " + message.entryName);
    return;
  }
  // Over the size limit only the header was read: the message waits.
  if (!message.bodyRead) return;
  if (settings.debug) reportText("   Sent Flag is OFF - ");
  reportLine("Packing Message -> " + message.messagePath);
  if (!PackStoredMessage(message)) return;
  KillOrMarkPacked(message, "Killing Message -> ", "  Marking Message as SENT -> ");
}

}  // namespace

void DispatchMessage(StoredMessage& message) {
  MessageHeader& header = message.header;
  if (!IsDirect(header)) {
    DecideRouting(message);
    return;
  }
  CutAtFirstNul(header.toUserName);
  CutAtFirstNul(header.subject);
  reportLine("Message Destined To -> " + Trimmed(header.destNet) + "/" + Trimmed(header.destNode));
  const std::string robotName = platform::UpperCase(FieldText(FieldView(header.toUserName)));
  if (robotName == settings.areaMgrName || robotName == settings.fileMgrName) PackForRobot(message);
  TransferBundle(message);
}
