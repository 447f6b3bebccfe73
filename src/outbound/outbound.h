// OUTBOUND as the run finds it once, at its start: the directory the
// settings name, held open from then on, which directory that is (the node's
// record names it in its head, the flow-file lines by its real path), and
// the places of the uplink's flow files in the mailer's outbound. Every
// step that works in OUTBOUND takes it from here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "outbound/flavour.h"

// What the settings say of OUTBOUND and the mailer beside it.
struct OutboundSettings {
  std::string dosDir;      // as the settings write it, ending in "\"; empty: the current directory
  std::string binkleyDir;  // the mailer's outbound; empty: no flow files
  int ownZone = 0;
  int uplinkZone = 0;
  int uplinkNet = 0;
  int uplinkNode = 0;
};

// The uplink's files in the mailer's outbound, as the mailer names them on
// Linux: net and node in four lower-case hex digits each; another zone than
// ours in the directory "<dir>.<zone in three hex digits>", made when
// missing.
struct UplinkFlowFiles {
  bool used = false;  // BINKLEY: is set
  std::string dir;
  bool zoneDir = false;
  std::array<std::string, kFlavourCount> flowFiles;  // by flavour
  std::string busyFlag;
};

struct Outbound {
  std::string dosDir;
  std::string hostDir;  // "." for the current directory
  // The directory held, and which one it is; false where it could not be
  // opened (missing): every step that writes there reports its failure.
  bool found = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string realPath;
  UplinkFlowFiles mailer;

  std::string HostPathOf(std::string_view name) const;
  std::string DosPathOf(std::string_view name) const { return dosDir + std::string(name); }
  // The path a flow-file line names a file of OUTBOUND by.
  std::string AbsolutePathOf(std::string_view name) const;
};

// At the start of a run (and of a dry run): OUTBOUND found and held.
const Outbound& ResolveOutbound(const OutboundSettings& settings);
// As resolved at the start of the run.
const Outbound& RunOutbound();
// A wait for the mailer's busy flag ran out this run: from then on each
// file of the run is tried once, so that a long session of the mailer does
// not hold up every message of the run.
void NoteMailerWaitRanOut();
bool MailerWaitRanOut();

// A new run: relative paths and directories may mean others the next time,
// and the mailer's busy flag is waited for again.
void ForgetOutbound();
