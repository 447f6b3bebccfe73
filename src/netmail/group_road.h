// The one road of a packet once it is whole on disk under its working name,
// for a group of the run's own and for one an interrupted run left: each
// packet named, all of them listed for the mailer (one append to each flow
// file the group needs), then each message killed or marked, every line in
// its message's slot of the held output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "netmail/stored_message.h"
#include "platform/files/file.h"
#include "packet/write_packet.h"

struct GroupedMessage {
  StoredMessage message;           // its file open until it is done with
  StoredMessage* lent = nullptr;   // a group of one: the caller's message, given back open
  UnnamedPacket packet;
  const PackingLines* lines = nullptr;
  std::size_t mark = 0;            // where its lines stand among the held output
  // An interrupted run's: named only under the name its record gives, and
  // its message disposed of only where it is the one its packet holds.
  bool fromRecord = false;
  bool disposable = true;
  bool kill = true;                // killed, or (DELETE:OFF) marked Sent
  std::string named;               // the packet's host path once it has its name

  StoredMessage& Message() { return lent != nullptr ? *lent : message; }
};

// Names, lists and disposes, as above; a packet that keeps no name is
// dropped or left for the next run. True when a packet was named. A run
// that ends on the way (an error while reporting) leaves every packet not
// yet named under its working name, for the record to finish.
// The group's closes of its packets and messages are left under way in
// closing, so that the waits behind them (a deleted file's blocks freed)
// overlap the next group's work; those of the group before, still in it,
// are finished first. FinishQueuedCloses ends them.
bool NameListAndDispose(std::vector<GroupedMessage>& group, platform::QueuedCloses& closing);

// What a packet that could not be named tells of its message.
extern const std::string kPacketNotWritten;
