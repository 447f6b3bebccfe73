/*
 * Judges whether a message may be packed for the uplink to pass on, and packs it when it may. The
 * attribute flags, the destination net and the body text are tested first, and the NOROUTE table
 * is searched only when none of them refuses. JudgeRouting alters neither the message nor the
 * settings, so it can be asked without any packing; DecideRouting acts on its verdict. The global
 * settings must be filled beforehand, since the own net, the table and the debug switch are read
 * from them.
 */
#include "netmail/packing_group.h"
#include "netmail/decide_routing.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "output/output.h"

namespace {

// Lines built from numbers are built only under DEBUG: most runs show none.
void DebugLine(std::string_view text) {
  if (settings.debug) reportLine(text);
}

void DebugText(std::string_view text) {
  if (settings.debug) reportText(text);
}

// The flags, the own net and the FLAGS DIR kludge: the first that refuses.
// The three flag results share one line.
RoutingRefusal FirstRefusingCheck(const MessageHeader& header, std::string_view body) {
  DebugLine("This message Looks like it Might be Routed Net Mail, Examining Further");
  // The first refusal wins: an attribute word of 0x0018 has both the attach and the Sent bit, and
  // gives FileAttached without the Sent test being made or shown.
  if (HasAttribute(header.attribute, kFileAttached)) {
    DebugLine("File Attach Flag is ON       <Routing Not Allowed>");
    return RoutingRefusal::FileAttached;
  }
  DebugText("File Attach Flag is OFF");
  if (HasAttribute(header.attribute, kSent)) {
    DebugLine("       Sent Flag is ON       <Routing Not Allowed>");
    return RoutingRefusal::Sent;
  }
  DebugText("   Sent Flag is OFF");
  if (HasAttribute(header.attribute, kHoldForPickup)) {
    DebugLine("       Hold Flag is ON       <Routing Not Allowed>");
    return RoutingRefusal::HoldForPickup;
  }
  DebugLine("   Hold Flag is OFF");

  // Only the net is compared, so the zone and the node of the address play no part in this
  // refusal.
  if (header.destNet == settings.ownNet) {
    if (settings.debug) {
      DebugLine("Msg Dest:" + ReportForm(header.destNet) + " is the Same as My Net of" + ReportForm(settings.ownNet) +
                "   <Routing Not Allowed>");
    }
    return RoutingRefusal::OwnNet;
  }
  if (settings.debug) {
    DebugLine("Msg Destination:" + ReportForm(header.destNet) + " is NOT my Net of" + ReportForm(settings.ownNet));
  }

  // The search is case-sensitive and finds the text anywhere in the body, not just at the start of
  // a line.
  if (body.find("FLAGS DIR") != std::string_view::npos) {
    DebugLine("FLAGS DIR Kludge IS in the Msg Body    <Routing Not Allowed>");
    return RoutingRefusal::FlagsDir;
  }
  DebugLine("FLAGS DIR Kludge is NOT in the Msg Body");
  DebugLine("Now Compare Msg Destination against NOROUTE Lines in the Config");
  return RoutingRefusal::None;
}

// The first NOROUTE entry with the message's net decides by its node; only
// the node's -1 stands for all, while a net of "*" matches no message, not
// even one whose net word reads -1.
bool NoRouteAllows(const MessageHeader& header) {
  bool pakthis = true;
  const NoRouteTable& table = settings.noRoute;
  // Entries are numbered from 1 and the array has one element more than the capacity, so the clamp
  // keeps k within 1 to 100 even if the count were larger.
  const int count = std::min(table.entryCount, kNoRouteCapacity);
  for (int k = 1; k <= count; ++k) {
    const NoRouteEntry& entry = table.entries[static_cast<std::size_t>(k)];
    if (entry.net == -1 || entry.net != header.destNet) continue;
    if (settings.debug) {
      DebugLine("DestNet: " + ReportForm(header.destNet) + " is EQUAL to Array Value " + ReportForm(entry.net));
    }
    if (entry.node == header.destNode) {
      if (settings.debug) {
        DebugLine("DestNode: " + ReportForm(header.destNode) + " is EQUAL to Array Var " + ReportForm(entry.node) +
                  " So DON'T Pack this puppy");
      }
      pakthis = false;
      DebugLine("pakthis = False");
      DebugLine("FOUND This Address in the NOROUTE Lines     <Routing Not Allowed>");
      break;
    }
    if (settings.debug) {
      DebugLine("DestNode: " + ReportForm(header.destNode) + " is NOT Array Var " + ReportForm(entry.node));
    }
    // An entry for the right net but another node does not end the search. With entries 120/5 and
    // then 120/-1, a message to 120/7 passes the first and is refused by the second.
    if (entry.node == -1) {
      pakthis = false;
      if (settings.debug) {
        DebugLine("This Node is part of ALL nodes in " + ReportForm(header.destNet) +
                  " that we don't route for, so pakthis = False");
      }
      DebugLine("FOUND This Address in the NOROUTE Lines     <Routing Not Allowed>");
      break;
    }
    if (settings.debug) {
      DebugLine(ReportForm(entry.node) + " is NOT -1 (which mean NO ROUTE All these Nodes, SO PACK THIS PUPPY");
    }
  }
  return pakthis;
}

// Packed as read, fields uncut.
constexpr PackingLines kRoutedLines{
    .packing = "Packing Routed Message -> ",
    .killing = "Killing Routed Message -> ",
    .marking = "Marking Routed Message as SENT -> ",
    .debugWillKill = "Config Says I should Delete Processed Messages",
    .debugWillMark = "Config Says I should NOT Delete Processed Messages",
};

}  // namespace

RoutingRefusal JudgeRouting(const MessageHeader& header, std::string_view body) {
  const RoutingRefusal refusal = FirstRefusingCheck(header, body);
  if (refusal != RoutingRefusal::None) return refusal;
  return NoRouteAllows(header) ? RoutingRefusal::None : RoutingRefusal::NoRoute;
}

PacketOutcome DecideRouting(StoredMessage& message) {
  // The verdict comes before the test for an unread body, so under DEBUG the checks are shown for
  // an oversized message too; either way it stays unpacked.
  if (JudgeRouting(message.header, message.body) != RoutingRefusal::None) return PacketOutcome::NotWritten;
  // Over the size limit only the header was read: nothing to pack yet.
  if (!message.bodyRead) return PacketOutcome::NotWritten;
  return PackThenKillOrMark(message, kRoutedLines);
}
