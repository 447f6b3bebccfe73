// The node record's bytes: what is written reads back as it was, a record
// cut at any byte reads as the entries before the cut or not at all, a
// changed byte or another OUTBOUND is never taken for ours, and the spans of
// names merge and split as runs give and free them.
#include <gtest/gtest.h>

#include <cstdio>

#include "record/record_format.h"

namespace {

const OutboundIdentity kOutbound{2049, 131075, "/var/spool/ftn/out bound%"};

std::string Sealed(const std::string& body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(body)));
  return body + crc;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

RecordContent Sample() {
  RecordContent content;
  content.names = {{120001, 120256, 1000}, {130000, 130009, 2000}};
  content.bundles = {{"BIG.MO0", "/var/spool/ftn/packets/BIG.MO0", {1, 2, 3, 4, 5}, "NETMAIL/1 2.MSG",
                      {6, 7, 8, 9, 10}},
                     {"nodelist\x01.zip", "/p/nodelist.zip", {11, 12, 0, 14, 15}, "N/3.msg", {16, 17, 18, 19, 20}}};
  return content;
}

TEST(RecordFormat, WhatIsWrittenReadsBackWithItsAppendedEntries) {
  std::string text = RecordText(kOutbound, Sample());
  ReadRecord read = ReadRecordText(text, kOutbound);
  EXPECT_EQ(read.state, RecordState::Read);
  EXPECT_EQ(read.content, Sample());

  text += NamesLine({120257, 120300, 3000});  // touches the first span: merged, the later time kept
  text += NamesFreedLine(120290, 120300);
  text += DoneLine("BIG.MO0");
  read = ReadRecordText(text, kOutbound);
  EXPECT_EQ(read.state, RecordState::Read);
  RecordContent expected = Sample();
  expected.names[0] = {120001, 120289, 3000};
  expected.bundles.erase(expected.bundles.begin());
  EXPECT_EQ(read.content, expected);
}

// Groups of packet steps overlap in the record: a group is recorded while
// the one before waits for the flush that covers its disposals, so a line
// lets go every step but those of the newest group, and an undone group
// takes only its own steps.
TEST(RecordFormat, GroupsOfPacketStepsAreLetGoInTheirOrder) {
  const auto step = [](const std::string& working) {
    return PacketStep{working, "NS" + working + ".PKT", 100, 7, "NETMAIL/" + working + ".MSG", {1, 2, 3, 4, 5}, true};
  };
  const std::vector<PacketStep> older = {step("a1"), step("a2")};
  const std::vector<PacketStep> newer = {step("b1"), step("b2"), step("b3")};
  std::string groups;
  for (const PacketStep& s : older) groups += PacketLine(s);
  for (const PacketStep& s : newer) groups += PacketLine(s);
  struct Case {
    std::string line;
    std::vector<PacketStep> left;
  };
  const Case cases[] = {
      {"", {step("a1"), step("a2"), step("b1"), step("b2"), step("b3")}},
      {GroupDoneLine(), {}},
      {GroupDoneLine(3), newer},
      {GroupDoneLine(9), {step("a1"), step("a2"), step("b1"), step("b2"), step("b3")}},
      {GroupUndoneLine("b1"), older},
      {GroupUndoneLine("a1"), {}},
      {GroupUndoneLine("c1"), {step("a1"), step("a2"), step("b1"), step("b2"), step("b3")}},
      {GroupDoneLine(3) + GroupUndoneLine("b1"), {}},
  };
  for (const auto& c : cases) {
    const ReadRecord read = ReadRecordText(RecordText(kOutbound, {}) + groups + c.line, kOutbound);
    EXPECT_EQ(read.state, RecordState::Read) << c.line;
    EXPECT_EQ(read.content.packets, c.left) << c.line;
  }
  // The message's attribute comes back with its step; a step of an older
  // record, without it, reads as normal mail.
  PacketStep held = step("h1");
  held.attribute = 0x0202;
  const std::string olderStep = "P a1 NSa1.PKT 100 7 NETMAIL/a1.MSG 1 2 3 4 5 K";
  const ReadRecord read = ReadRecordText(
      RecordText(kOutbound, {}) + PacketLine(held) + olderStep + " " + Hex(Crc32(olderStep)) + "\n", kOutbound);
  EXPECT_EQ(read.state, RecordState::Read);
  EXPECT_EQ(read.content.packets, (std::vector<PacketStep>{held, step("a1")}));

  // A group undone by the name of its first step finds the newest of two
  // steps of one working name (a reused process number).
  std::vector<PacketStep> twice = {step("a1"), step("a2"), step("a1")};
  LetGroupGo(twice, "a1");
  EXPECT_EQ(twice, older);
}

TEST(RecordFormat, ACutRecordKeepsOnlyWholeEntries) {
  const std::string head = RecordText(kOutbound, {});
  const std::string text = RecordText(kOutbound, Sample());
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    const ReadRecord read = ReadRecordText(text.substr(0, length), kOutbound);
    if (length < head.size()) {
      EXPECT_EQ(read.state, RecordState::Damaged);
      continue;
    }
    // Every entry read is one of the whole record, in its place.
    const bool atLineEnd = text[length - 1] == '\n';
    EXPECT_EQ(read.state, atLineEnd ? RecordState::Read : RecordState::Cut);
    const ReadRecord whole = ReadRecordText(text.substr(0, text.rfind('\n', length - 1) + 1), kOutbound);
    EXPECT_EQ(read.content, whole.content);
  }
}

TEST(RecordFormat, DamageAndOtherDirectoriesAreNeverTrusted) {
  const std::string text = RecordText(kOutbound, Sample());
  // Any byte changed before the last line fails its line's check.
  const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
  for (std::size_t at = 0; at < lastLine; ++at) {
    std::string changed = text;
    changed[at] = changed[at] == 'x' ? 'y' : 'x';
    const ReadRecord read = ReadRecordText(changed, kOutbound);
    EXPECT_EQ(read.state, RecordState::Damaged) << at;
    EXPECT_EQ(read.content, RecordContent{}) << at;
  }
  struct Case {
    const char* what;
    std::string bytes;
    RecordState state;
  };
  const Case cases[] = {
      {"empty", "", RecordState::Damaged},
      {"another file", "NS000001.PKT\n", RecordState::Damaged},
      {"a later version", Sealed("NETSHIP-RECORD 3 2049 131075 /var/spool/ftn/out%20bound%25"), RecordState::Damaged},
      {"a bundle step without its copy under this version",
       RecordText(kOutbound, {}) + Sealed(BundleLine(Sample().bundles[0]).substr(0, BundleLine(Sample().bundles[0]).rfind(" 0 0 "))),
       RecordState::Damaged},
      {"another device", RecordText({2050, 131075, kOutbound.realPath}, Sample()), RecordState::Foreign},
      {"another directory", RecordText({2049, 131076, kOutbound.realPath}, Sample()), RecordState::Foreign},
      {"another path", RecordText({2049, 131075, "/var/spool/ftn/out"}, Sample()), RecordState::Foreign},
      {"a checked line of no known entry", RecordText(kOutbound, {}) + "Q X " + Hex(Crc32("Q X")) + "\n",
       RecordState::Damaged},
      {"a bad last line with its end", RecordText(kOutbound, Sample()) + "N 1 2 3 00000000\n", RecordState::Damaged},
  };
  for (const auto& c : cases) {
    const ReadRecord read = ReadRecordText(c.bytes, kOutbound);
    EXPECT_EQ(read.state, c.state) << c.what;
    EXPECT_EQ(read.content, RecordContent{}) << c.what;
  }
  // A record of the version before still reads, its bundle steps without
  // their copy.
  std::string head = RecordText(kOutbound, {});
  head = head.substr(0, head.rfind(' '));
  head.replace(head.find(" 2 "), 3, " 1 ");
  const std::string line = BundleLine(Sample().bundles[0]);
  const ReadRecord older = ReadRecordText(Sealed(head) + Sealed(line.substr(0, line.rfind(" 0 0 "))), kOutbound);
  EXPECT_EQ(older.state, RecordState::Read);
  EXPECT_EQ(older.content.bundles, std::vector<BundleStep>{Sample().bundles[0]});
}

// The IEEE CRC-32 that records written before keep: known values, and the
// bit-by-bit definition at every length and start, so that the steps of
// eight bytes and the bytes left over both count.
TEST(RecordFormat, Crc32IsTheIeeeChecksum) {
  std::string ramp;
  for (int round = 0; round < 4; ++round) {
    for (int byte = 0; byte < 256; ++byte) ramp.push_back(static_cast<char>(byte));
  }
  struct Case {
    std::string bytes;
    std::uint32_t crc;
  };
  const Case known[] = {{"", 0},
               {"123456789", 0xcbf43926U},
               {"The quick brown fox jumps over the lazy dog", 0x414fa339U},
               {ramp, 0xb70b4c26U},
               {std::string(1000003, '\xff'), 0xa69f6a41U}};
  for (const auto& [bytes, crc] : known) EXPECT_EQ(Crc32(bytes), crc) << bytes.size() << " bytes";

  const auto bitwise = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char c : bytes) {
      crc ^= static_cast<unsigned char>(c);
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFU;
  };
  const std::string_view text(ramp.data() + 200, 40);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length = 0; start + length <= text.size(); ++length) {
      EXPECT_EQ(Crc32(text.substr(start, length)), bitwise(text.substr(start, length))) << start << " " << length;
    }
  }
}

TEST(RecordFormat, NameSpansMergeSplitAndAge) {
  std::vector<NameSpan> names;
  AddNames(names, {120010, 120019, 100});
  AddNames(names, {120030, 120039, 200});
  AddNames(names, {120020, 120029, 50});  // joins both
  EXPECT_EQ(names, (std::vector<NameSpan>{{120010, 120039, 200}}));
  AddNames(names, {130000, 130000, 300});  // under other leading digits: never merged
  AddNames(names, {129990, 129999, 300});
  EXPECT_EQ(names.size(), 3u);
  RemoveNames(names, 120015, 120016);
  EXPECT_EQ(names, (std::vector<NameSpan>{
                       {120010, 120014, 200}, {120017, 120039, 200}, {129990, 129999, 300}, {130000, 130000, 300}}));
  EXPECT_EQ(SpanHolding(names, 120014)->first, 120010);
  EXPECT_EQ(SpanHolding(names, 120015), nullptr);
  EXPECT_EQ(SpanHolding(names, 120009), nullptr);
  EXPECT_EQ(SpanHolding(names, 130000)->last, 130000);
  ForgetOldNames(names, 200 + kNameKeptSeconds);
  EXPECT_EQ(names, (std::vector<NameSpan>{{129990, 129999, 300}, {130000, 130000, 300}}));
}

}  // namespace
