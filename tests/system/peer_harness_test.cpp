// The tosser harness against packets laid out byte by byte here: what the
// peer takes, what it rejects and how, and what it stores; the packet
// reader of the tests agrees with the peer on every one of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/packet_reader.h"
#include "support/peer_tosser.h"
#include "support/test_support.h"

namespace {

std::string Word(std::uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Route(const PeerMessage& m) {
  return std::to_string(m.origNet) + "/" + std::to_string(m.origNode) + " -> " + std::to_string(m.destNet) + "/" +
         std::to_string(m.destNode);
}

struct HandPacket {
  std::uint16_t packetType = 2;
  std::uint16_t origNode = 1, destNode = 0, origNet = 250, destNet = 250;
  std::uint16_t attribute = 0;
  std::string dateTime = std::string("15 Jan 26  10:20:30") + '\0';  // all 20 bytes
  std::string toUserName = "AreaFix";
  std::string fromUserName = "Sysop";
  std::string subject = "password";
  std::string text = std::string("%LIST\r") + '\0';  // NUL included
  std::string tail = Word(0);                        // end of packet and what follows it
};

std::string Bytes(const HandPacket& p) {
  std::string out = Word(p.origNode) + Word(p.destNode);
  for (std::uint16_t word : {2026, 0, 15, 10, 20, 30, 0}) out += Word(word);  // date, time, baud
  out += Word(p.packetType) + Word(p.origNet) + Word(p.destNet);
  out += std::string{'\xFA', '\x01'} + std::string(8, ' ');
  out += Word(2) + Word(1) + Word(0) + Word(0) + std::string{'\xFA', '\x01'} + Word(0);
  out += Word(2) + Word(1) + Word(0) + Word(0) + std::string(4, '\0');
  out += Word(2) + Word(p.origNode) + Word(p.destNode) + Word(p.origNet) + Word(p.destNet) + Word(p.attribute) +
         Word(0);
  out += p.dateTime + p.toUserName + '\0' + p.fromUserName + '\0' + p.subject + '\0' + p.text + p.tail;
  return out;
}

class PeerHarnessTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PeerTosserInstalled()) GTEST_SKIP() << "crashmail is not installed";
  }

  TossedPacket Toss(const HandPacket& packet, const std::string& name = "00000001.pkt") {
    dir.write("packets/" + name, Bytes(packet));
    PeerTosser peer(dir.pathOf("peer"));
    return peer.toss(dir.pathOf("packets/" + name));
  }

  ScratchDir dir;
};

TEST_F(PeerHarnessTest, HandBuiltPacketComesBackAsTheSameMessage) {
  HandPacket packet;
  packet.toUserName = std::string(35, 'T');
  packet.fromUserName = "Fred Bloggs";
  packet.subject = std::string(71, 'S');
  packet.origNode = 7, packet.destNode = 9, packet.origNet = 251, packet.destNet = 999;
  packet.attribute = 0x7413 | 0x0100;  // every bit that passes a packet, and Local
  packet.text = std::string("\x01" "INTL 2:999/9 2:251/7\rHello\r\rBye\r") + '\0';
  const TossedPacket tossed = Toss(packet, "NS000001.PKT");

  const ParsedPacket parsed = ParsePacket(Bytes(packet));
  ASSERT_TRUE(parsed.sound());
  EXPECT_EQ(parsed.header.origNode, 7);
  EXPECT_EQ(parsed.header.destNet, 999);
  EXPECT_EQ(parsed.header.year, 2026);
  EXPECT_EQ(parsed.header.second, 30);
  EXPECT_EQ(parsed.header.productCodeHigh, 0xFA);
  EXPECT_EQ(parsed.header.destZone, 1);
  EXPECT_EQ(parsed.endOffset, Bytes(packet).size() - 2);
  ASSERT_EQ(parsed.messages.size(), 1u);
  EXPECT_EQ(parsed.messages[0].toUserName, packet.toUserName);
  EXPECT_EQ(parsed.messages[0].subject, packet.subject);
  EXPECT_EQ(parsed.messages[0].attribute, 0x7513);
  EXPECT_EQ(parsed.messages[0].text + '\0', packet.text);

  EXPECT_EQ(tossed.exitCode, 0);
  ASSERT_TRUE(tossed.accepted()) << tossed.log;
  ASSERT_EQ(tossed.copies.size(), 1u);
  const PeerMessage& copy = tossed.copies[0];
  EXPECT_EQ(copy.fileName, "2.msg");  // lower case, and 1.msg is never a message
  EXPECT_EQ(copy.toUserName, packet.toUserName);
  EXPECT_EQ(copy.fromUserName, "Fred Bloggs");
  EXPECT_EQ(copy.subject, packet.subject);
  EXPECT_EQ(copy.dateTime, "15 Jan 26  10:20:30");
  EXPECT_EQ(Route(copy), "251/7 -> 999/9");
  EXPECT_EQ(copy.attribute, 0x7513);
  EXPECT_EQ(copy.body, packet.text);

  // The plain import is no proof of the attribute word: Sent set, Local gone.
  ASSERT_EQ(tossed.imports.size(), 1u);
  EXPECT_EQ(tossed.imports[0].attribute, 0x741B);
  EXPECT_EQ(tossed.imports[0].body, packet.text);
  EXPECT_TRUE(tossed.bad.empty());
}

TEST_F(PeerHarnessTest, EdgesThePeerTakes) {
  struct Case {
    const char* what;
    HandPacket packet;
    std::string body;
  };
  HandPacket emptyText;
  emptyText.text = std::string(1, '\0');
  HandPacket junkAfterEnd;
  junkAfterEnd.tail = Word(0) + "JUNK";
  HandPacket blankNames;
  blankNames.toUserName = blankNames.fromUserName = blankNames.subject = "";
  const std::vector<Case> cases = {
      {"empty text", emptyText, std::string(1, '\0')},
      {"bytes after the end word", junkAfterEnd, std::string("%LIST\r") + '\0'},
      {"empty names and subject", blankNames, std::string("%LIST\r") + '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TossedPacket tossed = Toss(c.packet);
    EXPECT_TRUE(ParsePacket(Bytes(c.packet)).sound());
    ASSERT_TRUE(tossed.accepted()) << tossed.log;
    ASSERT_EQ(tossed.copies.size(), 1u);
    EXPECT_EQ(tossed.copies[0].body, c.body);
    EXPECT_EQ(tossed.copies[0].toUserName, c.packet.toUserName);
  }
}

// The peer's answer to packets a careful writer must not make. It exits 0
// for all of them; the verdict and the log tell.
TEST_F(PeerHarnessTest, PacketsThePeerRejects) {
  struct Case {
    const char* what;
    HandPacket packet;
    std::string name;
    PeerVerdict verdict;
    std::string problem;  // part of the first problem line
    std::size_t copies;   // messages imported before the fault
    bool sound;           // what the packet reader makes of it
  };
  HandPacket longTo, longFrom, longSubject, longDate, nulInText, noEndWord, typeThree;
  longTo.toUserName = std::string(36, 'T');
  longFrom.fromUserName = std::string(36, 'F');
  longSubject.subject = std::string(72, 'S');
  longDate.dateTime = "15 Jan 26  10:20:30 ";  // 20 bytes, no NUL
  nulInText.text = std::string("one\r") + '\0' + "two\r" + '\0';
  noEndWord.tail = "";
  typeThree.packetType = 3;
  const std::vector<Case> cases = {
      {"name of 36 characters", longTo, "00000001.pkt", PeerVerdict::Renamed, "Header strings too long", 0, false},
      {"sender of 36 characters", longFrom, "00000001.pkt", PeerVerdict::Renamed, "Header strings too long", 0, false},
      {"subject of 72 characters", longSubject, "00000001.pkt", PeerVerdict::Renamed, "Header strings too long",
       0, false},
      {"date without NUL", longDate, "00000001.pkt", PeerVerdict::Renamed, "Header strings too long", 0, false},
      // The text ends at the NUL, and what follows is taken for a message.
      {"NUL inside the text", nulInText, "00000001.pkt", PeerVerdict::Renamed, "Unknown message type", 1, false},
      {"no end word", noEndWord, "00000001.pkt", PeerVerdict::Renamed, "Packet header too short", 1, false},
      {"packet type 3", typeThree, "00000001.pkt", PeerVerdict::Renamed, "is not a Type-2 packet", 0, false},
      {"name not 8.3", HandPacket{}, "abc.pkt", PeerVerdict::Untouched, "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TossedPacket tossed = Toss(c.packet, c.name);
    EXPECT_EQ(tossed.exitCode, 0);
    EXPECT_FALSE(tossed.accepted());
    EXPECT_EQ(tossed.verdict, c.verdict) << tossed.log;
    if (!c.problem.empty()) {
      ASSERT_FALSE(tossed.problems.empty()) << tossed.log;
      EXPECT_NE(tossed.problems[0].find(c.problem), std::string::npos) << tossed.problems[0];
    }
    EXPECT_EQ(tossed.copies.size(), c.copies);
    const ParsedPacket parsed = ParsePacket(Bytes(c.packet));
    EXPECT_EQ(parsed.sound(), c.sound) << (parsed.faults.empty() ? "" : parsed.faults[0]);
  }
}

// Stored messages written by the peer, the input fixtures for our side:
// its packet reads soundly, and the *.msg it stores holds the letter with
// junk after the NULs of its fields.
TEST_F(PeerHarnessTest, PeerWrittenMessagesParse) {
  PeerTosser peer(dir.pathOf("peer"));
  PeerLetter robot;
  robot.fromName = std::string(35, 'N');
  robot.text = "%LIST\n%QUERY\n";
  robot.msgId = true;
  PeerLetter attach;
  attach.toName = "FileFix";
  attach.subject = "/x/y.zip";
  attach.text = "Line one\nLine two\n";
  attach.fileAttach = true;
  attach.toAddr = "2:999/9";
  const std::string intl = "\x01" "INTL ";

  const ParsedPacket parsed = ParsePacket(peer.writePacket(attach));
  ASSERT_TRUE(parsed.sound()) << parsed.faults[0];
  ASSERT_EQ(parsed.messages.size(), 1u);
  EXPECT_EQ(parsed.header.origNet, 251);
  EXPECT_EQ(parsed.header.destNode, 9);
  EXPECT_EQ(parsed.messages[0].toUserName, "FileFix");
  EXPECT_EQ(parsed.messages[0].attribute, 0x0011);  // Private, FileAttached
  EXPECT_EQ(parsed.messages[0].text, intl + "2:999/9 2:251/3\rLine one\rLine two\r");

  const std::vector<PeerMessage> messages = peer.writeMessages({robot, attach});
  ASSERT_EQ(messages.size(), 2u);
  const PeerMessage& first = messages[0];
  EXPECT_EQ(first.fromUserName, robot.fromName);
  EXPECT_EQ(first.toUserName, "AreaFix");
  EXPECT_EQ(first.subject, "password");
  EXPECT_EQ(Route(first), "251/3 -> 250/0");
  EXPECT_EQ(first.attribute, 0x0001);
  EXPECT_EQ(first.text.rfind(intl + "2:250/0 2:251/3\r" "\x01" "MSGID: 2:251/3", 0), 0u) << first.text;
  EXPECT_NE(first.text.find("\r%LIST\r%QUERY\r"), std::string::npos);
  EXPECT_EQ(first.body, first.text + '\0');
  const PeerMessage& second = messages[1];
  EXPECT_EQ(second.subject, "/x/y.zip");
  EXPECT_EQ(Route(second), "251/3 -> 999/9");
  EXPECT_EQ(second.attribute, 0x0011);
  EXPECT_EQ(second.text, parsed.messages[0].text);

  // What makes them worth having: bytes behind the NUL of a name field.
  std::size_t junk = 0;
  for (const auto& message : messages) {
    const std::string to = message.bytes.substr(36, 36);
    for (std::size_t i = to.find('\0'); i < to.size(); ++i) junk += to[i] != '\0';
  }
  EXPECT_GT(junk, 0u);
}

}  // namespace
