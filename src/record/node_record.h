// The node's own record of its steps: one small file beside the packets in
// OUTBOUND (".netship-record"), written durably before the step it
// announces and read at the start of every run. It holds the packet names
// runs gave within the last day, so that no later run gives one again while
// the uplink may hold it, and every bundle copy until it is done, so that a
// run cut short is finished by the next. A record that is damaged, or that
// belongs to another OUTBOUND, is reported and set aside; without a record a
// run works as before it, and a fresh one begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file.h"
#include "record/record_format.h"

inline constexpr std::string_view kRecordName = ".netship-record";

// The record's path in OUTBOUND.
std::string RecordHostPath();

// A file's identity as the record keeps it.
FileMark MarkOf(const platform::FileIdentity& identity);

// Reads the record of OUTBOUND as the run found it, at the start of a run and under
// its lock. The routines below read it first when the run did not.
void ReadNodeRecord();

// A new run: what was read is forgotten, the record closed.
void ForgetNodeRecord();

// The last name of the names given within the last day, by an earlier run
// or this one, that number (the six digits of a packet name) falls in.
std::optional<std::int32_t> GivenNamesUpTo(std::int32_t number);

// Holds number for this run in the record, on disk, before a packet may get
// that name; names after it are held with it, so that the record is
// written once for many packets. False when it could not be recorded: the
// name must not be given.
// durable false: the flush that follows (the group's) puts it on disk.
bool HoldPacketName(std::int32_t number, bool durable = true);
void NoteNameGiven(std::int32_t number);

// A bundle copy about to be made, written before it is; false when it could
// not be recorded. On disk only with FlushBundleStep, which the copy calls
// once it is flushed itself and before it gets its name, so that the step
// mostly rides on the copy's flush instead of costing one of its own.
bool RecordBundleStep(const BundleStep& step);
// False when the step could not be put on disk: the copy must not be named.
bool FlushBundleStep();
// The copy's step is over: listed, or removed.
void RecordStepDone(std::string_view copyName);

// A group of packets about to be named, in the record before they are: on
// disk with the flush of the packets that follows. False when it could not
// be written (some of it may stand in the record then).
bool RecordPackingGroup(const std::vector<PacketStep>& steps);
// Every group but the last kept steps (a group recorded since) has its
// packets named and its messages disposed of, and a flush came after.
void RecordGroupDone(std::size_t kept = 0);
// The group from the step of that working name on is not to be named
// after all: on disk before any of its packets is removed; false when that
// could not be made sure.
bool RecordGroupUndone(std::string_view firstWorkingName);
// Whether a file of that device lies on the record's file system, so that
// the record's flush puts its changes on disk too.
bool OnRecordFileSystem(std::uint64_t device);
// A step an earlier run left that proves to be none of a run's own (its
// packet does not hold its message, say): reported as one dropped on
// reading, naming the record and the step.
void ReportDroppedStep(std::string_view kind, std::string_view name, const std::string& fault);

// The packet steps of a group an earlier run did not finish.
std::vector<PacketStep> InterruptedPacketSteps();

// A named packet the mailer could not be told of, kept with its flavour
// until a later run lists it; then let go.
void RecordPacketWaiting(std::string_view name, Flavour flavour);
void RecordPacketListed(std::string_view name);
// The flavour of a waiting packet's message; nullopt where the record holds
// none (a stray, a packet of an older record).
std::optional<Flavour> WaitingPacketFlavour(std::string_view name);

// The bundle steps the record holds from earlier runs.
std::vector<BundleStep> InterruptedBundleSteps();

// The end of a run: names held but never given are let go, and the record
// is closed.
void CloseNodeRecord();
