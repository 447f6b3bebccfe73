// Whether netmail for another net may be passed to the uplink, and if so
// packing it.
#pragma once

#include "netmail/stored_message.h"

void DecideRouting(StoredMessage& message);
