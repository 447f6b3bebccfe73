// A scratch mail system for whole-run tests over many messages: node
// 2:250/1 with uplink 2:250/0, robot and routed netmail, netmail that is
// refused, and bundle announcements with their bundles.
#pragma once

#include <string>
#include <vector>

#include "support/mail_invariant.h"
#include "support/test_support.h"

enum class MailKind {
  Robot,              // to the uplink's AreaFix: packed
  RobotWithLeftover,  // to FileFix, bytes after the name's NUL: packed, cut when marked
  Routed,             // to another net: packed
  Refused,            // to a NOROUTE net: left waiting
  Bundle,             // to the uplink, its subject naming a bundle: moved
};

// Message n + 1 is of kinds[n] and its text is its own. Bundle n, counted
// among the bundles from 0, is PACKETS\B000000n.MO0; bundle 0 and every
// seventh after it span two copy chunks. Writes netship.cfg too. Texts
// end with their NUL, or with textsUnended without it, as the golden images
// were made (their clock stands far behind the files: nothing waits).
MailDirs WriteMailSystem(const ScratchDir& dir, const std::vector<MailKind>& kinds, bool deleteOff = false,
                         bool textsUnended = false);

// Adds settings lines to the netship.cfg of WriteMailSystem, before its
// NOROUTE section.
void AddSettings(const ScratchDir& dir, const std::vector<std::string>& lines);

// The counts spread evenly over the numbering, so that any stretch of the
// run meets every kind.
std::vector<MailKind> MailMix(int robot, int routed, int refused, int bundles);

// The message file of number n + 1.
std::string MessageName(std::size_t n);

// The file operations of a whole run over such mail, counted in-process.
long OperationsOfAWholeRun(const std::vector<MailKind>& kinds);

// count points in 1..operations, evenly spread, each shifted by a different
// amount within its stretch so that they fall on every kind of operation of
// a message.
std::vector<long> SpreadPoints(long operations, int count);
