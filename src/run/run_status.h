// What the run did, as the batch learns it from the exit code.
#pragma once

#include <cstdint>

// The run tally's status: -1 nothing done; 1 bundles moved; 2 packets
// written; 3 both.
void RaiseStatusForPacket();  // 1 -> 3, below 1 -> 2
void RaiseStatusForBundle();  // below 1 -> 1, 2 -> 3

int ExitCodeFor(std::int16_t status);
