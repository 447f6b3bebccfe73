// The mailer's outbound (BINKLEY:): what the uplink is to be sent is listed
// in its normal-flavour flow file, one "^<absolute path>" line per file
// (send, then delete), under the mailer's busy flag for the uplink. Nothing
// is done, and nothing reported, without BINKLEY:.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// How long a busy flag that the mailer holds is waited for: tries, pauses
// between them. About 10 seconds; then the files stay unlisted, safe in
// outbound, and the next run lists them. Once a wait has run out, later
// files of the run are tried once each.
struct BusyFlagWait {
  int tries = 41;
  std::chrono::milliseconds pause{250};
};
extern BusyFlagWait busyFlagWait;

// Lists files of the outbound directory, each complete and under its final
// name, that the flow file does not list yet; each line is written once.
void ListInFlowFile(const std::vector<std::string>& hostPaths);

// At the start of a run: lists every packet (NS + six digits + .PKT) and
// bundle copy (eight hex digits, a dot, a weekday MO TU WE TH FR SA SU and
// one digit or letter) in the outbound directory that the flow file does
// not list yet, such as those a killed run or a busy mailer left. Starts
// the run's waiting afresh.
void ListWaitingFiles();
