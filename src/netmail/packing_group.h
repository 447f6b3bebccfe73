// Messages packed in groups, so that one flush puts many packets on disk: each
// packet is written whole under its working name as its message is handled,
// and its lines stand there; once the group is full (or the scan ends or
// stops), the group's steps go into the node's record, one flush of the file
// system puts packets and record on disk, then the packets are named and
// their messages killed or marked. The next group's flush (or, at the end,
// one of its own) puts those names and disposals on disk, and only then does
// the record let the group go: one flush a group. A run cut short anywhere
// loses nothing and packs nothing twice: the next run finishes from the
// record every group it has not let go.
#pragma once

#include <cstddef>

#include "netmail/stored_message.h"
#include "packet/write_packet.h"

// Measured on disk: 256 packets a flush take a run to within a sixth of
// the same file work flushing nothing; larger groups gained a few percent
// more for half a megabyte of memory each step. Each message of a group
// holds two files open (itself and its packet), so a low limit of open
// files makes the groups smaller.
inline constexpr std::size_t kPackingGroupSize = 256;
std::size_t PackingGroupSize();

// From here to StopPackingGroups, PackThenKillOrMark packs in groups. The
// stop completes the group in hand and tells whether any packet was named.
void StartPackingGroups();
bool StopPackingGroups();
bool PackingInGroups();
// A new run: a group a run left by an early end is dropped (its packets,
// never recorded, go with their working names; its messages wait).
void ForgetPackingGroups();

// Takes the message (its file stays open) and its packet into the group;
// from here the output is held until the group completes, so that the
// message's lines of its naming and disposal stand where they always did.
void AddToPackingGroup(StoredMessage& message, UnnamedPacket packet, const PackingLines& lines);

// Completes the group in hand; true when a packet of it was named.
bool CompletePackingGroup();

// At the start of a run, before anything is written in OUTBOUND: the group
// an earlier run left unfinished is finished from the record. Each packet
// still whole under its working name is named, and the message of each
// packet named is killed or marked, when it is still as it was read.
bool FinishInterruptedGroup();
