// The run's sequence of packet names: "NS" + six digits + ".PKT".
#pragma once

#include <string>

#include "calendar/calendar.h"

extern std::string packetName;

void SeedPacketName(SecondsSince1980 startTime);

// Advances packetName to the next name and reports it.
void NextPacketName();
