// The promise every run keeps, however it ends, checked from outside the
// program: every stored message is still waiting or packed in exactly one
// complete packet, no file under a packet name is partial, and every bundle
// is whole in PACKETS or in the outbound directory.
//
// Packets are read here from the FTS-0001 layout alone, sharing no code with
// the writer, and a packed message is matched with the stored one it came
// from by every field a packet carries.
#pragma once

#include <map>
#include <string>
#include <vector>

// The mail directories of a scratch mail system, relative to its root.
struct MailDirs {
  std::string root;
  std::string netmail = "NETMAIL";
  std::string outbound = "OUT";
  std::string packets = "PACKETS";
  // Files outside the three mail directories that a test provides (links in
  // the mail may point at them): none may change. Empty: none.
  std::string outside;
};

struct MailSnapshot {
  MailDirs dirs;
  std::map<std::string, std::string> messages;  // *.MSG name in netmail -> bytes
  std::map<std::string, std::string> bundles;   // path under packets ("SUB/X.MO0") -> bytes
  std::map<std::string, std::string> outbound;  // every file already waiting there -> bytes
  std::map<std::string, std::string> outside;   // path under dirs.outside -> bytes
};

MailSnapshot TakeMailSnapshot(const MailDirs& dirs);

struct MailReport {
  // Stored messages, each counted once.
  int kept = 0;               // still waiting, unchanged, in no packet
  int packedOnce = 0;         // in exactly one packet, and deleted or marked Sent
  int duplicates = 0;         // in more than one packet, or packed yet still waiting unmarked
  int inTwoPackets = 0;       // of the duplicates, those in more than one packet: a single run makes none
  int lost = 0;               // neither waiting nor packed, nor an announcement of a moved bundle
  int altered = 0;            // still there, but changed beyond the Sent mark and the cut
  int announcementsDone = 0;  // deleted after the bundle it announced was moved
  // Bundles of the snapshot that held bytes.
  int bundlesWaiting = 0;  // whole in PACKETS
  int bundlesMoved = 0;    // whole in outbound, emptied or still whole in PACKETS
  int bundlesLost = 0;
  // Files in the outbound directory.
  int packets = 0;          // complete *.PKT files, waiting ones included
  int partialPackets = 0;   // *.PKT files that do not read as a complete packet
  int strayPackets = 0;     // complete packets of no message in the snapshot
  int partialTargets = 0;   // a bundle's name holding other bytes than the bundle
  int overwritten = 0;      // files waiting before, now changed or gone
  int otherFiles = 0;       // anything else
  int workingFiles = 0;     // left under a working dot name by a killed run
  int outsideChanged = 0;   // files outside the mail directories changed, emptied or gone
  std::vector<std::string> problems;  // one line for each loss, alteration or partial file
};

// deleteOff: the run kept packed messages (DELETE:OFF), or could not delete
// them and marked them instead, so a message may carry the Sent bit it
// lacked, with toUserName and subject blanked after their first NUL.
MailReport CheckMailInvariant(const MailSnapshot& before, bool deleteOff = false);

// Nothing lost or altered, nothing partial, nothing overwritten, no file
// of unknown kind and nothing outside the mail directories changed: what
// every run must leave, however it ended. Duplicates and messages still
// waiting are no harm; where a single run was made, a test requires
// inTwoPackets to be 0 on its own.
bool NoHarm(const MailReport& report);

// The figures on one line, then the problems.
std::string Describe(const MailReport& report);
