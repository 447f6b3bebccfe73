// Which steps of the node's record a run may act on. The record is outside
// input (whoever may write OUTBOUND may write it), so each step must name
// only files of the forms a run gives, in the directories a run works in.
#pragma once

#include <string>

#include "record/record_format.h"

// Why the step may not be acted on; empty when it may. What a run writes
// passes every check: a step that fails one was written by someone else.
std::string PacketStepFault(const PacketStep& step);
// A bundle step of a record of version 1 names its bundle by host path:
// taken below PACKETS here, where it lies there.
std::string BundleStepFault(BundleStep& step, int version);
std::string WaitingFault(const WaitingPacket& packet);
