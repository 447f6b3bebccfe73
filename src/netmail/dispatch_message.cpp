/*
 * Sorts a message by its destination: one not addressed to the uplink's net and node goes to
 * DecideRouting and nothing else. One to the uplink is packed if its addressee is a robot, and is
 * then handed to TransferBundle whether or not a packet was written. The MailDone returned can
 * therefore report both a packet and a bundle.
 */
#include "netmail/packing_group.h"
#include "netmail/dispatch_message.h"

#include "config/settings.h"
#include "netmail/decide_routing.h"
#include "netmail/transfer_bundle.h"
#include "output/output.h"
#include "platform/directories/dos_path.h"

namespace {

constexpr PackingLines kRobotLines{
    .packing = "Packing Message -> ",
    .killing = "Killing Message -> ",
    .marking = "  Marking Message as SENT -> ",
    .debugWillKill = {},
    .debugWillMark = {},
};

// Netmail to the uplink's area manager or file manager: packed unless sent.
PacketOutcome PackForRobot(StoredMessage& message) {
  if (HasAttribute(message.header.attribute, kSent)) {
    reportLine("  Message Has Already Been SENT -> ", message.entryName);
    return PacketOutcome::NotWritten;
  }
  // Over the size limit only the header was read: the message waits.
  if (!message.bodyRead) return PacketOutcome::NotWritten;
  if (settings.debug) reportText("   Sent Flag is OFF - ");
  return PackThenKillOrMark(message, kRobotLines);
}

}  // namespace

bool IsToUplink(const MessageHeader& header) {
  return header.destNet == settings.destNet && header.destNode == settings.destNode;
}

bool IsToRobot(const MessageHeader& header) {
  // The cut is made on a copy, leaving the caller's header as it was. Without it, bytes after the
  // NUL would survive FieldText and spoil the match: "AreaFix", NUL, "xy" must compare as
  // "AREAFIX".
  MessageHeader cut = header;
  CutAtFirstNul(cut.toUserName);
  const std::string robotName = platform::UpperCase(FieldText(FieldView(cut.toUserName)));
  return robotName == settings.areaMgrName || robotName == settings.fileMgrName;
}

MailDone DispatchMessage(StoredMessage& message) {
  MailDone done;
  MessageHeader& header = message.header;
  if (!IsToUplink(header)) {
    done.packetWritten = DecideRouting(message) == PacketOutcome::Written;
    return done;
  }
  // These cuts change the message itself, so packing and the bundle transfer both see the cut
  // fields; routed mail has already returned with its fields whole.
  CutAtFirstNul(header.toUserName);
  CutAtFirstNul(header.subject);
  reportLine("Message Destined To -> " + Trimmed(header.destNet) + "/" + Trimmed(header.destNode));
  if (IsToRobot(header)) {
    done.packetWritten = PackForRobot(message) == PacketOutcome::Written;
  }
  const BundleTransfer bundle = TransferBundle(message);
  done.bundleMoved = bundle == BundleTransfer::Moved;
  done.stoppedAtExistingTarget = bundle == BundleTransfer::TargetExists;
  return done;
}
