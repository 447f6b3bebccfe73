// What an earlier run left in OUTBOUND unlisted (a busy mailer, a kill), listed
// for the mailer at the start of a run, each packet in the flow file of its
// message's flavour as the node's record keeps it.
#pragma once

#include "outbound/flow_file.h"

// A packet the record holds no flavour for (a stray, one of an older
// record) goes as normal mail, and the log says so.
ListedWaiting ListWhatWaits();
