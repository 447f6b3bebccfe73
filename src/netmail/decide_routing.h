// Whether netmail for another net may be passed to the uplink, and if so
// packing it; says whether a packet was written.
#pragma once

#include "netmail/stored_message.h"

// Why netmail for another net may not be passed to the uplink, in the order
// the checks are made; None: it may.
enum class RoutingRefusal { None, FileAttached, Sent, HoldForPickup, OwnNet, FlagsDir, NoRoute };

// The checks of routing, each shown under DEBUG as it is made; without
// DEBUG they write nothing, so that a dry run asks the run's own rules.
RoutingRefusal JudgeRouting(const MessageHeader& header, std::string_view body);

PacketOutcome DecideRouting(StoredMessage& message);
