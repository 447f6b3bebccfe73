// The working step of a run: lists, orders, reads and dispatches the stored
// messages of the NetMail directory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "netmail/dispatch_message.h"

// Every message of the directory is handled in one run, in ascending order,
// in successive lists of at most 1000. The first list is the 1000 lowest of
// a listing; each further one, drawn only when the list before it left
// messages out, comes from a fresh listing: the up to 1000 lowest above the
// last message handled (by number, then name on disk), so that messages that
// arrived meanwhile with higher numbers are handled too; then, until none has
// come, a list of the messages that came into NETMAIL after the listing
// that would have taken them, whatever their numbers. Each list shows its
// own listing lines and progress bar, in packing groups. Returns what the
// messages led to; a stop signal ends the scan before its next message, and
// a bundle's existing target after the message that names it.
MailDone ScanNetmail();

// Why the scan decides nothing on a message it listed.
enum class MessageLeft {
  Unreadable,         // its header could not be read whole
  StillBeingWritten,  // its text has no NUL yet, and the file changed within two seconds
};

// A dry run's scan: lists, orders and reads every message as a run does,
// but each for reading alone under a lock for reading, and hands it to
// judge, or to left when nothing is decided on it.
void JudgeNetmail(const std::function<MailDone(StoredMessage&)>& judge,
                  const std::function<void(const StoredMessage&, MessageLeft)>& left, MailDone& done);

// One entry of a listing.
struct ListedMessage {
  std::string field;     // 12 characters: the name as the listing shows it, blank-filled
  std::string hostPath;  // the name it has on disk
};

// The order that cuts the lists: by message number, the number before the
// first "."; equal numbers by their names on disk, so that each entry falls
// into exactly one list.
bool ComesBefore(const ListedMessage& a, const ListedMessage& b);

// Keeps the 1000 lowest entries in that order, in the order they were
// listed; returns how many were left out, and puts them, in their order,
// into rest when one is given.
std::size_t KeepLowestMessages(std::vector<ListedMessage>& listed, std::vector<ListedMessage>* rest = nullptr);

// Orders a list by message number; equal numbers keep their order.
void OrderMessageList(std::vector<ListedMessage>& list);

// The progress bar each pass of the sort draws on the status row, then the
// row cleared.
void DrawSortProgress(std::size_t count);

// Cells of the bar after pass p of count: p / count in single precision, as
// a percentage and then in steps of 1.25, each rounded half to even.
int ProgressCells(std::size_t pass, std::size_t count);
