// The names of files in OUTBOUND and the mailer's outbound that mean
// something: NetShip's own packets and bundle copies, which every run lists
// for the mailer, and the mailer's control files, which no bundle may be.
#pragma once

#include <string_view>

// True when the mailer takes a file of this name in its outbound for one
// of its own control files: flow files (*.?lo), packets (*.?ut), busy,
// call and try flags (*.bsy, *.csy, *.try), holds (*.hld) and file
// requests (*.req), in any letter case.
bool IsMailerControlName(std::string_view name);

// The names a run lists from its outbound for the mailer, in any letter
// case: packets (NS, six digits, .PKT) and bundle copies (eight hex digits,
// a dot, a weekday MO TU WE TH FR SA SU and a digit or letter).
bool IsPacketFileName(std::string_view name);
bool IsBundleCopyName(std::string_view name);
