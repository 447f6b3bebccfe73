// Decides what the run does with one stored message it has just read.
#pragma once

#include "netmail/stored_message.h"

// Netmail to the uplink's robots is packed, then killed or marked Sent; every
// message to the uplink may announce a bundle; any other goes to routing.
void DispatchMessage(StoredMessage& message);
