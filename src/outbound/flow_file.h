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
#include <string_view>
#include <vector>

#include "outbound/flavour.h"

// Where the lines of each file go, for a caller that keeps them apart (the
// messages of a group): called with the file's place among the items
// before its lines; the lines of the listing as a whole go with the first
// file's.
using BeforeLinesOf = std::function<void(std::size_t file)>;

// A file of OUTBOUND to list for the mailer, by its name there, and the
// flavour of the flow file that is to list it.
struct MailerItem {
  std::string name;
  Flavour flavour = Flavour::Normal;
};

// Lists files of OUTBOUND, each complete and under its final name, that no
// flow file of the uplink lists yet, each in the flow file of its flavour:
// one write a flavour for all of its lines. beforeLinesOf is called with the
// item's place before its lines. Returns the names this call listed.
std::vector<std::string> ListForMailer(const std::vector<MailerItem>& items, const BeforeLinesOf& beforeLinesOf = {});

// What the start-up listing put in a flow file: a run that lists what an
// earlier one left tells the batch so, as if it had written it.
struct ListedWaiting {
  bool packets = false;
  bool bundles = false;
  std::vector<std::string> names;  // in OUTBOUND
};

// The flavour of a packet waiting in OUTBOUND, by its name: its message's,
// as the node's record keeps it.
using FlavourOfWaiting = std::function<Flavour(std::string_view packetName)>;

// At the start of a run (and with BINKLEY: only): lists every packet (NS + six digits + .PKT) and
// bundle copy (eight hex digits, a dot, a weekday MO TU WE TH FR SA SU and
// one digit or letter) in the outbound directory that no flow file lists
// yet, such as those a killed run or a busy mailer left: a packet in the
// flow file of the flavour flavourOf tells (asked of unlisted packets
// alone), a bundle copy in the normal one.
ListedWaiting ListWaitingFiles(const FlavourOfWaiting& flavourOf);

// The files the start-up listing would list now, found without listing
// them or taking the mailer's flag: each waiting packet and bundle copy
// that no flow file of the uplink lists. Empty without BINKLEY:.
std::vector<std::string> WaitingUnlisted();
