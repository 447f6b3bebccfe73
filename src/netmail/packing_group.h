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
#include <cstdint>
#include <string>

#include "netmail/stored_message.h"
#include "packet/write_packet.h"

// A run of 1,000 routed messages, its closes side by side, groups of 128,
// 256, 512 and 1,024 (medians of 7 alternating rounds, against 256): on the
// build machine's disk 1.05x, 1, 0.97x, 0.95x; on ext4 with its journal
// 1.11x, 1, 0.92x, 0.90x (fewer flushes and batches). 512, for about a
// quarter of a megabyte more memory than 256. Each message of a group
// holds two files open (itself and its packet), so a low limit of open
// files makes the groups smaller.
inline constexpr std::size_t kPackingGroupSize = 512;
std::size_t PackingGroupSize();

// From here to StopPackingGroups, PackThenKillOrMark packs in groups. The
// stop completes the group in hand and tells whether any packet was named.
void StartPackingGroups();
bool StopPackingGroups();
// A new run: a group a run left by an early end is dropped (its packets,
// never recorded, go with their working names; its messages wait).
void ForgetPackingGroups();
// The last group's closes, left under way for the run to go on, done (a run
// ends with them done).
void FinishPackingCloses();

// Packs the message into a packet of its own, then deletes it or, with
// DELETE:OFF, marks it Sent through the file that was read (header as in
// memory, attribute as read plus Sent). In the scan's groups the packet is
// Pending: its message's file goes into the group, and the output is held
// until the group completes, so that its lines of naming and disposal stand
// where they always did. A message whose subject announces a bundle, or one
// packed outside the scan, is a group of one, done before this returns
// (Written once named), its file given back open. A message that changes
// before its packet gets its name (another program still writing it) is
// not packed: the packet is dropped and the line says it waits; so does a
// packet that fails. One that changed after that, or whose name now leads
// to another file, is neither deleted nor marked; one whose delete fails is
// marked instead, so that no later run packs it again.
PacketOutcome PackThenKillOrMark(StoredMessage& message, const PackingLines& lines);

// Completes the group in hand; true when a packet of it was named.
bool CompletePackingGroup();

// Disposals made outside a group of the scan (an interrupted run's): on
// disk before the record lets their steps go.
void FlushGroupDisposals(const std::string& messageHostPath, std::uint64_t device);
