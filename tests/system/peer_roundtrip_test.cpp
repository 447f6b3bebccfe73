// Packets of whole runs through a tosser nobody here wrote: what the peer
// stores of each must be what the stored message held, after the mends
// that keep packets readable (names cut at their first NUL, trimmed, at
// most 35 characters, subject 71; text cut at its first NUL; the date's
// last byte a NUL; attribute through the packet mask). And the other way
// round: messages the peer stored, packed by a run, come back unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/packet_reader.h"
#include "support/peer_tosser.h"
#include "support/test_support.h"

namespace {

constexpr std::uint16_t kPacketMask = 0x7413;

// Packet host path ("OUTBOUND/NS123456.PKT") per message name ("3.MSG"),
// from the log: each packing line is followed by the name of its packet.
std::map<std::string, std::string> PacketsByMessage(const ScratchDir& dir) {
  const std::string packing = "Packing Message -> NETMAIL\\";
  const std::string routed = "Packing Routed Message -> NETMAIL\\";
  const std::string named = "New PKT Filename is -> OUTBOUND\\";
  std::map<std::string, std::string> packets;
  std::string message;
  for (const std::string& line : ReportLines(dir)) {
    if (line.rfind(packing, 0) == 0) message = line.substr(packing.size());
    if (line.rfind(routed, 0) == 0) message = line.substr(routed.size());
    if (line.rfind(named, 0) == 0 && !message.empty()) {
      packets[message] = "OUTBOUND/" + line.substr(named.size());
      message.clear();
    }
  }
  return packets;
}

std::vector<std::string> PacketFiles(const ScratchDir& dir) {
  std::vector<std::string> packets;
  for (const std::string& name : dir.list("OUTBOUND")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".PKT") packets.push_back(name);
  }
  return packets;
}

// The one message the peer made of a packet, through the COPY that keeps the
// attribute word; the packet itself read by our own reader first.
PeerMessage TossOne(PeerTosser& peer, const ScratchDir& dir, const std::string& packetPath) {
  const ParsedPacket parsed = ParsePacket(dir.read(packetPath));
  EXPECT_TRUE(parsed.sound()) << (parsed.faults.empty() ? "no end word" : parsed.faults[0]);
  EXPECT_EQ(parsed.messages.size(), 1u);
  const TossedPacket tossed = peer.toss(dir.pathOf(packetPath));
  EXPECT_TRUE(tossed.accepted()) << tossed.log;
  EXPECT_EQ(tossed.imports.size(), 1u) << tossed.log;
  EXPECT_TRUE(tossed.bad.empty());
  if (tossed.copies.size() != 1) {
    ADD_FAILURE() << tossed.copies.size() << " copies of " << packetPath << "\n" << tossed.log;
    return {};
  }
  return tossed.copies[0];
}

std::string Route(int origNet, int origNode, int destNet, int destNode) {
  return std::to_string(origNet) + "/" + std::to_string(origNode) + " -> " + std::to_string(destNet) + "/" +
         std::to_string(destNode);
}

// What a message carries, one labelled line per field, so that a mismatch
// shows which.
std::vector<std::string> Substance(const PeerMessage& m) {
  char attribute[8];
  std::snprintf(attribute, sizeof attribute, "0x%04X", m.attribute);
  return {"to " + m.toUserName,
          "from " + m.fromUserName,
          "subject " + m.subject,
          "date " + m.dateTime,
          "route " + Route(m.origNet, m.origNode, m.destNet, m.destNode),
          "body " + m.body,
          std::string("attribute ") + attribute};
}

class PeerRoundTripTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PeerTosserInstalled()) GTEST_SKIP() << "crashmail is not installed";
  }
  ScratchDir dir;
};

TEST_F(PeerRoundTripTest, OurPacketsTossedByThePeer) {
  WriteConfig(dir, "netship.cfg",
              NodeConfig({"NOROUTE:", "2:262/*"}, {.outbound = "OUTBOUND", .packets = "PACKETS", .node = 5}));
  dir.makeDir("OUTBOUND");
  std::string bundle;
  for (int i = 0; i < 3000; ++i) bundle.push_back(static_cast<char>(i * 13 % 256));
  dir.write("PACKETS/0000FFFF.MO0", bundle);

  struct Case {
    const char* what;
    TestMessage stored;
    // What the peer must hold: names, subject, date and text without their NUL.
    std::string to, from, subject, dateTime, text;
  };
  const std::string date = "15 Jan 26  10:20:30";
  TestMessage names35;
  names35.fromUserName = std::string(35, 'N');
  names35.subject = std::string(71, 's');
  names35.attribute = 0xFFF7;  // all but Sent
  names35.body = "%LIST\r%QUERY\r";
  TestMessage leftovers;
  leftovers.toUserName = std::string("filefix\0\x7F\x01junk", 15);
  leftovers.fromUserName = std::string("Sysop\0garbage", 13);
  leftovers.subject = std::string("pass\0word", 9);
  leftovers.dateTime = std::string("01 Feb 26  09:00\0zz", 19);
  leftovers.attribute = 0x0181;
  leftovers.body = "%RESCAN\r";
  TestMessage emptyText;
  emptyText.subject = std::string(72, 'S');  // no room for a NUL: cut to 71
  emptyText.body = "";
  TestMessage nulInText;
  nulInText.dateTime = date + "X";  // all 20 bytes, no NUL
  nulInText.body = std::string("%LIST\r\0%DELETE everything\r", 26);
  nulInText.attribute = 0x0013;
  TestMessage longName;
  longName.toUserName = std::string(36, 'T');  // no NUL: cut to 35
  longName.fromUserName = "  Fred Bloggs  ";
  longName.destNet = 261, longName.destNode = 5, longName.origNode = 5;
  longName.attribute = 0xFDE7;  // all but FileAttached, Sent, HoldForPickup
  longName.body = "\x01INTL 2:261/5 2:250/5\r\x01MSGID: 2:250/5 1a2b3c4d\r\x01PID: test\rHello\r\r\x01Via 2:250/5\r";
  TestMessage routed;
  routed.toUserName = std::string("Bob\0xyz", 7);
  routed.fromUserName = std::string(35, 'F');
  routed.subject = std::string("subj\0left", 9);
  routed.destNet = 999, routed.destNode = 9, routed.origNode = 5;
  routed.attribute = 0x0002;
  routed.body = "\x01INTL 2:999/9 2:250/5\r\x01" "FMPT 3\rLine one\rLine two\r";
  const std::vector<Case> cases = {
      {"robot, names of 35 characters", names35, "AreaFix", names35.fromUserName, names35.subject, date,
       names35.body},
      // A short date is filled with blanks: its NUL stays the last of the 20 bytes.
      {"robot, leftovers after the NULs", leftovers, "filefix", "Sysop", "pass", "01 Feb 26  09:00   ", "%RESCAN\r"},
      {"robot, empty text", emptyText, "AreaFix", "Sysop", std::string(71, 'S'), date, ""},
      {"robot, NUL inside the text", nulInText, "AreaFix", "Sysop", "password", date, "%LIST\r"},
      {"routed, name of 36 characters, kludges", longName, std::string(35, 'T'), "Fred Bloggs", "password", date,
       longName.body},
      {"routed, leftovers after the NULs", routed, "Bob", routed.fromUserName, "subj", date, routed.body},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    dir.write("NETMAIL/" + std::to_string(i + 1) + ".MSG", StoredMessageBytes(cases[i].stored));
  }
  TestMessage announcement;  // to the uplink's sysop: moves the bundle, no packet
  announcement.toUserName = "Sysop";
  announcement.subject = "PACKETS\\0000FFFF.MO0";
  dir.write("NETMAIL/20.MSG", StoredMessageBytes(announcement));
  TestMessage refused;  // its net is a NOROUTE line
  refused.destNet = 262, refused.destNode = 1;
  const std::string refusedBytes = StoredMessageBytes(refused);
  dir.write("NETMAIL/21.MSG", refusedBytes);

  ASSERT_EQ(RunInProcess(dir.path(), ""), 3);
  const auto packets = PacketsByMessage(dir);
  ASSERT_EQ(packets.size(), cases.size());
  EXPECT_EQ(PacketFiles(dir).size(), cases.size());
  EXPECT_EQ(dir.list("NETMAIL"), std::vector<std::string>{"21.MSG"});
  EXPECT_EQ(dir.read("NETMAIL/21.MSG"), refusedBytes);

  PeerTosser peer(dir.pathOf("peer"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const auto packet = packets.find(std::to_string(i + 1) + ".MSG");
    ASSERT_NE(packet, packets.end());
    const ParsedPacketHeader header = ParsePacket(dir.read(packet->second)).header;
    EXPECT_EQ(Route(header.origNet, header.origNode, header.destNet, header.destNode),
              Route(250, 5, c.stored.destNet, c.stored.destNode));
    PeerMessage want;
    want.toUserName = c.to, want.fromUserName = c.from, want.subject = c.subject, want.dateTime = c.dateTime;
    want.origNet = c.stored.origNet, want.origNode = c.stored.origNode;
    want.destNet = c.stored.destNet, want.destNode = c.stored.destNode;
    want.body = c.text + '\0';
    want.attribute = c.stored.attribute & kPacketMask;
    EXPECT_EQ(Substance(TossOne(peer, dir, packet->second)), Substance(want));
  }

  // The bundle is no packet of ours: it is moved as it was, beside them.
  EXPECT_EQ(dir.list("OUTBOUND").size(), cases.size() + 1);
  EXPECT_EQ(dir.read("OUTBOUND/0000FFFF.MO0"), bundle);
  EXPECT_EQ(dir.read("PACKETS/0000FFFF.MO0"), "");
}

// The uplink holds a point link, 2:250/1.5, with its packet password: the
// point's robot and routed packets come from the point, so the password
// is checked on each, and robot mail is for the uplink in its own zone.
TEST_F(PeerRoundTripTest, APointsPacketsAreTossedAsFromThePoint) {
  WriteMailSystem(dir, {MailKind::Robot, MailKind::Routed});
  AddSettings(dir, {"POINT: 5", "PKTPWD: Pw8Case"});
  ASSERT_EQ(RunInProcess(dir.path(), ""), 2);
  ASSERT_EQ(dir.list("OUT").size(), 2u);
  struct Case {
    const char* password;  // what the uplink holds for the point
    bool accepted;
  };
  for (const Case& c : {Case{"Pw8Case", true}, Case{"Other", false}}) {
    SCOPED_TRACE(c.password);
    PeerTosser uplink(dir.pathOf(std::string("uplink-") + c.password), "2:250/0",
                      {std::string("NODE 2:250/1.5 \"\" \"") + c.password + "\""});
    for (const std::string& name : dir.list("OUT")) {
      const TossedPacket tossed = uplink.toss(dir.pathOf("OUT/" + name));
      EXPECT_NE(tossed.log.find("Tossing " + name + " (0K) from 2:250/1.5 "), std::string::npos) << tossed.log;
      if (!c.accepted) {
        EXPECT_EQ(tossed.verdict, PeerVerdict::Renamed) << tossed.log;
        EXPECT_NE(tossed.log.find("Wrong password"), std::string::npos) << tossed.log;
        EXPECT_TRUE(tossed.copies.empty());
        continue;
      }
      ASSERT_TRUE(tossed.accepted()) << tossed.log;
      ASSERT_EQ(tossed.copies.size(), 1u);
      const PeerMessage& copy = tossed.copies[0];
      if (copy.toUserName == "AreaFix") {
        EXPECT_EQ(copy.destZone, 2);
        EXPECT_EQ(Route(copy.origNet, copy.origNode, copy.destNet, copy.destNode), Route(250, 1, 250, 0));
      } else {
        EXPECT_EQ(Route(copy.origNet, copy.origNode, copy.destNet, copy.destNode), Route(250, 1, 260, 2));
      }
    }
  }
}

TEST_F(PeerRoundTripTest, ThePeersMessagesPackedByUs) {
  PeerLetter robot;
  robot.toName = "areafix";
  robot.fromName = std::string(35, 'n');
  robot.text = "%LIST\n%QUERY\n";
  robot.msgId = true;
  PeerLetter attach;
  attach.toName = "FileFix";
  attach.subject = "/files/nodelist.zip";
  attach.fileAttach = true;
  attach.text = "";
  PeerLetter routed;
  routed.toName = "Bob Smith";
  routed.toAddr = "2:999/9";
  routed.subject = std::string(71, 's');
  routed.text = "Line one\nLine two\n";
  PeerLetter otherNet;
  otherNet.toName = "Jane Doe";
  otherNet.toAddr = "2:261/5";
  otherNet.subject = "hello";
  otherNet.text = "Hello Jane\n";
  otherNet.msgId = true;

  std::vector<PeerMessage> written;
  {
    PeerTosser writer(dir.pathOf("writer"), "2:251/3");
    written = writer.writeMessages({robot, attach, routed, otherNet});
  }
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0].fileName, "2.msg");
  for (std::size_t i = 0; i < written.size(); ++i) {
    dir.write("NETMAIL/" + std::to_string(i + 2) + ".msg", written[i].bytes);
  }
  WriteConfig(dir, "netship.cfg", NodeConfig({"NOROUTE:"}, {.outbound = "OUTBOUND", .net = 251, .node = 3}));
  dir.makeDir("OUTBOUND");

  ASSERT_EQ(RunInProcess(dir.path(), ""), 2);
  const auto packets = PacketsByMessage(dir);
  ASSERT_EQ(packets.size(), written.size());
  EXPECT_EQ(PacketFiles(dir).size(), written.size());
  EXPECT_TRUE(dir.list("NETMAIL").empty());

  PeerTosser peer(dir.pathOf("peer"));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const PeerMessage& original = written[i];
    SCOPED_TRACE(original.toUserName);
    const auto packet = packets.find(std::to_string(i + 2) + ".MSG");
    ASSERT_NE(packet, packets.end());
    PeerMessage want = original;
    want.body = original.text + '\0';
    want.attribute &= kPacketMask;
    EXPECT_EQ(Substance(TossOne(peer, dir, packet->second)), Substance(want));
  }
}

}  // namespace
