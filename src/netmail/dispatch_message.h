// Decides what the run does with one stored message it has just read.
#pragma once

#include "netmail/stored_message.h"

// What handled mail led to, for the run to turn into its exit code.
struct MailDone {
  bool packetWritten = false;
  bool bundleMoved = false;
  bool stoppedAtExistingTarget = false;  // a bundle's target existed: the run stops there
};

// Netmail to the uplink's robots is packed, then killed or marked Sent; every
// message to the uplink may announce a bundle; any other goes to routing.
MailDone DispatchMessage(StoredMessage& message);

// The run's tests of where a message goes: to the uplink's net and node,
// and (its name cut at the first NUL) to one of the uplink's robots.
bool IsToUplink(const MessageHeader& header);
bool IsToRobot(const MessageHeader& header);
