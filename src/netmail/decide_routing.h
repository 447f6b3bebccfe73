// Whether netmail for another net may be passed to the uplink, and if so
// packing it; says whether a packet was written.
#pragma once

#include "netmail/stored_message.h"

PacketOutcome DecideRouting(StoredMessage& message);
