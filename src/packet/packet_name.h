// The run's sequence of packet names: "NS" + six digits + ".PKT".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "calendar/calendar.h"

extern std::string packetName;

inline constexpr int kPacketNamesPerRun = 1000000;  // every six-digit name once

// The last name of the names given within the last day (by an earlier run
// or this one) that number falls in, or nullopt: the node's record answers.
using GivenNames = std::optional<std::int32_t> (*)(std::int32_t number);

// Starts the run's sequence: none of its names handed out yet. given, when
// set, tells the names the sequence passes over.
void SeedPacketName(SecondsSince1980 startTime, GivenNames given = nullptr);
// A new run: no packet name, no sequence until it is seeded.
void ForgetPacketNames();

// Advances packetName to the next name and reports it. Once the run has
// handed out every name of its sequence, each was tried: no later packet
// could find one free, so the name stays, the run says so in one line (the
// first time) and the answer is false.
// Names a run of this node gave within the last day are passed over
// unreported, so that the uplink never gets a packet under the name of one
// it may still hold; where no earlier run collides the names are the
// sequence as it always was.
bool NextPacketName();

// The six digits of packetName as a number, or -1 when it has not yet the
// regular form (the seed alone).
std::int32_t PacketNameNumber();
