// The mailer's outbound (BINKLEY:): what the uplink is to be sent is listed
// in its flow file of the file's flavour, one "^<absolute path>" line per
// file (send, then delete), under the mailer's busy flag for the uplink.
// Nothing is done, and nothing reported, without BINKLEY:.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How soon the mailer sends a file: with its next call (.flo), at once
// (.clo), or only when the uplink calls for it (.hlo).
enum class Flavour { Normal, Crash, Hold };

// The flavour of a message's packet: HoldForPickup holds it, even when it
// is Crash as well; Crash sends it at once.
Flavour FlavourOf(std::int16_t attribute);

// Where the lines of each file go, for a caller that keeps them apart (the
// messages of a group): called with the file's place in hostPaths before
// its lines; the lines of the listing as a whole go with the first file's.
using BeforeLinesOf = std::function<void(std::size_t file)>;

// Lists files of the outbound directory, each complete and under its final
// name, that no flow file of the uplink lists yet, in the flow file of the
// flavour; each line is written once, all of them in one write. Returns the
// absolute paths this call listed.
std::vector<std::string> ListInFlowFile(const std::vector<std::string>& hostPaths, Flavour flavour = Flavour::Normal,
                                        const BeforeLinesOf& beforeLinesOf = {});

// Files of several flavours, each listed in the flow file of its own
// flavour: one ListInFlowFile a flavour. beforeLinesOf is called with the
// file's place in hostPaths. Returns the absolute paths listed.
std::vector<std::string> ListInFlowFilesOfTheirFlavours(const std::vector<std::string>& hostPaths,
                                                        const std::vector<Flavour>& flavours,
                                                        const BeforeLinesOf& beforeLinesOf = {});

// A new run: the absolute paths of the directories listed are resolved
// again, and the mailer's busy flag is waited for again.
void ForgetFlowFileState();

// What the start-up listing put in a flow file: a run that lists what an
// earlier one left tells the batch so, as if it had written it.
struct ListedWaiting {
  bool packets = false;
  bool bundles = false;
};

// At the start of a run: lists every packet (NS + six digits + .PKT) and
// bundle copy (eight hex digits, a dot, a weekday MO TU WE TH FR SA SU and
// one digit or letter) in the outbound directory that no flow file lists
// yet, such as those a killed run or a busy mailer left: a packet whose
// message is Crash in the crash flow file, everything else in the normal
// one (a packet does not carry HoldForPickup).
ListedWaiting ListWaitingFiles();

// The files the start-up listing would list now, found without listing
// them or taking the mailer's flag: each waiting packet and bundle copy
// that no flow file of the uplink lists. Empty without BINKLEY:.
std::vector<std::string> WaitingUnlisted();
