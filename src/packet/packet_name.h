// The run's sequence of packet names: "NS" + six digits + ".PKT".
#pragma once

#include <string>

#include "calendar/calendar.h"

extern std::string packetName;

inline constexpr int kPacketNamesPerRun = 10000;  // every counter value once

// Starts the run's sequence: none of its names handed out yet.
void SeedPacketName(SecondsSince1980 startTime);

// Advances packetName to the next name and reports it. Once the run has
// handed out every name of its sequence, each was tried: no later packet
// could find one free, so the name stays, the run says so in one line (the
// first time) and the answer is false.
bool NextPacketName();
