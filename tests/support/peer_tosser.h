// A real tosser as the test peer: Debian's crashmail set up as one node in
// a scratch directory. Packets are tossed through it and the stored
// messages it writes are read back with a reader of our own; crashwrite
// plus a toss gives stored messages written by the peer.
//
// What the peer does, as tried on these machines (crashmail II 1.7):
// - Every path in its config is cut to 80 bytes without a word; a longer
//   area path silently writes the messages somewhere else. The node
//   therefore lives behind a short symlink /tmp/nsp-XXXXXX/p.
// - `crashmail SETTINGS <cfg> TOSS` tosses the 12-character *.pkt names in
//   INBOUND (NS000001.PKT as well as 2a64e500.pkt; abc.pkt stays where it
//   is) and deletes what it accepted. It exits 0 even when it rejects a
//   packet; only a config it cannot read gives 10.
// - A rejected packet is renamed <name>.bad ("! ... Renaming ... to .bad").
//   Messages before the fault in the same packet are imported all the
//   same, and some faults ("No routing configured ... message lost") leave
//   the packet unrenamed: a packet counts as accepted only when it is gone
//   and the log has no line in the categories '!', '%' or '?'.
// - Limits of a packed message: names of at most 35 characters, subject of
//   at most 71, a dateTime with a NUL within its 20 bytes, otherwise "Header
//   strings too long". The text ends at its first NUL; what follows is read
//   as the next message ("Unknown message type"). Bytes after the end word
//   are ignored; a missing end word is "Packet header too short".
// - A plain import into the NETMAIL area sets Sent and clears Local; only the
//   copy that `FILTER TYPE=NETMAIL` / `COPY` writes into a LOCALAREA keeps the
//   packet's attribute word. Netmail with empty text is killed unless
//   IMPORTEMPTYNETMAIL is set (the COPY is written either way).
// - Without NOROUTE netmail for a foreign address needs a ROUTE line.
// - Its *.msg files carry leftover memory after the NUL of each name field,
//   are named in lower case, and numbering starts at 2.msg (1.msg is the
//   high-water mark of the area, never a message).
// - No DUPEFILE means no dupe check: the same packet may be tossed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when crashmail and crashwrite can be run.
bool PeerTosserInstalled();

// One *.msg file, read field by field from its 190-byte header.
struct PeerMessage {
  std::string area;      // "LOCAL" (the COPY), "NETMAIL" or "BAD"
  std::string fileName;  // as the peer named it, e.g. "2.msg"
  std::string bytes;     // the whole file
  // Text fields up to their first NUL; the raw fields are in bytes.
  std::string fromUserName, toUserName, subject, dateTime;
  std::int16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0, destZone = 0,
               origZone = 0, destPoint = 0, origPoint = 0, replyTo = 0, nextReply = 0;
  std::uint16_t attribute = 0;
  std::string body;  // every byte after the header
  std::string text;  // the body up to its first NUL
};

// Reads a stored message; false when it is shorter than its header.
bool ParsePeerMessage(const std::string& bytes, PeerMessage& message);

enum class PeerVerdict {
  Tossed,     // gone from INBOUND
  Renamed,    // renamed <name>.bad
  Untouched,  // left as it was (not a name the peer tosses)
};

struct TossedPacket {
  std::string name;  // the name it had in INBOUND
  PeerVerdict verdict = PeerVerdict::Untouched;
  int exitCode = -1;
  std::string log;                    // the peer's whole log of this toss
  std::vector<std::string> problems;  // log lines in the categories '!', '%', '?'
  std::vector<PeerMessage> copies;    // LOCALAREA: the attribute word as packed
  std::vector<PeerMessage> imports;   // NETMAIL area
  std::vector<PeerMessage> bad;       // BAD area

  bool accepted() const { return verdict == PeerVerdict::Tossed && problems.empty(); }
};

// A netmail for crashwrite.
struct PeerLetter {
  std::string fromName = "Peer Sysop";
  std::string fromAddr = "2:251/3";
  std::string toName = "AreaFix";
  std::string toAddr = "2:250/0";
  std::string subject = "password";
  std::string text = "%LIST\n";  // crashwrite turns line ends into CR
  bool fileAttach = false;
  bool msgId = false;  // crashwrite's MSGID kludge
};

class PeerTosser {
 public:
  // Sets the node up in workDir (made if missing) with this AKA; extraLines
  // end its configuration (a NODE line with a packet password, say).
  explicit PeerTosser(const std::string& workDir, const std::string& aka = "2:250/0",
                      const std::vector<std::string>& extraLines = {});
  ~PeerTosser();
  PeerTosser(const PeerTosser&) = delete;
  PeerTosser& operator=(const PeerTosser&) = delete;

  // Tosses each packet file in a run of its own, under its own name, so
  // that every message found belongs to that packet.
  std::vector<TossedPacket> toss(const std::vector<std::string>& packetPaths);
  TossedPacket toss(const std::string& packetPath);

  // The packet crashwrite makes of a letter. Throws when it makes none.
  std::string writePacket(const PeerLetter& letter);

  // Writes each letter into a packet with crashwrite and tosses it; the
  // LOCALAREA copies are stored messages written by the peer, one per
  // letter. Throws when a letter does not come through.
  std::vector<PeerMessage> writeMessages(const std::vector<PeerLetter>& letters);

  const std::string& configPath() const { return configPath_; }

  // For a run beside another program: puts the packet into INBOUND under
  // name and gives the shell command that tosses it. What it imports stays
  // where the peer writes it, each *.msg written under its final name.
  std::string tossCommand(const std::string& packetPath, const std::string& name);
  // The LOCALAREA that FILTER COPY fills, keeping each message's attribute
  // word (the NETMAIL area's imports all carry Sent).
  std::string localAreaDir() const { return workDir_ + "/local"; }

 private:
  TossedPacket tossFile(const std::string& sourcePath, const std::string& name);

  std::string workDir_;    // real directory
  std::string linkDir_;    // /tmp/nsp-XXXXXX
  std::string shortRoot_;  // linkDir_ + "/p", the symlink to workDir_
  std::string configPath_;
};
