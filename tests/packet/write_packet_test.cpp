// The packet writer, seen from outside: whole runs over a small mail system,
// the packets read back byte by byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>

#include "config/settings.h"
#include "output/log_channel.h"
#include "packet/packet_name.h"
#include "packet/write_packet.h"
#include "platform/fault_seam.h"
#include "run/run_state.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/packet_reader.h"
#include "support/test_support.h"

namespace {

// NodeConfig's settings without extra lines: the test node 2:250/1 with 250/0 as its uplink. The
// list is shared by the tests below, so one that needs more lines copies it and adds to the copy.
const std::vector<std::string> kRobotConfig = NodeConfig();

// Low byte first, as the packet stores its words: 2026 is 0x07EA and becomes EA 07. The braces
// build the string from two characters, so a zero byte counts like any other and the result is two
// bytes long for every value.
std::string Word(std::uint16_t value) { return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

// The packets in OUT, in name order.
std::vector<std::string> Packets(const ScratchDir& dir) {
  std::vector<std::string> packets;
  // A run may end with OUT gone, as in the case that removes it on the way; that counts as no
  // packets.
  if (!dir.exists("OUT")) return packets;
  for (const auto& name : dir.list("OUT")) packets.push_back(dir.read("OUT/" + name));
  return packets;
}

// Compares whole lines, so a report line with anything before or after the expected text does not
// match.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Serves both as the expectation in a case and as the result of ReadPackedMessage, so the two
// compare field by field. endWordLast holds only if the zero word fills exactly the last two bytes
// of the packet.
struct PackedFields {
  std::uint16_t attribute;
  std::string toUserName, fromUserName, subject, text;
  bool endWordLast;
};

// Reads the one packed message of a packet from its layout: the 58-byte
// header, the message type, seven words, the 20-byte date, four
// NUL-terminated texts and the end-of-packet word.
PackedFields ReadPackedMessage(const std::string& packet) {
  PackedFields fields{};
  // The message type stands at 58, then come the origin and destination node at 60 and 62 and
  // their nets at 64 and 66, which puts the attribute at 68 and the cost at 70.
  fields.attribute = WordAt(packet, 68);
  // 58 header bytes, 14 for the seven words and 20 for the date: the first text starts at 92.
  size_t at = 92;
  // Each call returns the text at the current position and steps over its NUL, so the calls must
  // follow the order of the layout. "AreaFix" at 92 has its NUL at 99, and the next text starts at
  // 100.
  auto next = [&] {
    const size_t nul = packet.find('\0', at);
    std::string text = packet.substr(at, nul - at);
    at = nul + 1;
    return text;
  };
  fields.toUserName = next();
  fields.fromUserName = next();
  fields.subject = next();
  fields.text = next();
  // The size is compared first, so the word is read only where two bytes are left. A byte too many
  // after the texts fails this as surely as a missing end word.
  fields.endWordLast = at + 2 == packet.size() && WordAt(packet, at) == 0;
  return fields;
}

}  // namespace

// Builds the whole packet by hand and compares it as one string, so a field that moves, grows or
// changes its byte order shows even if the other tests do not look at it.
TEST(PacketWriter, RobotMessageGivesThePacketImageOfTheLayout) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", kRobotConfig);
  dir.makeDir("OUT");
  TestMessage message;
  // Only the Private bit is to reach the packet: 0x0181 is 0x0001 + 0x0080 + 0x0100, and the
  // expected attribute word below is 0x0001.
  message.attribute = 0x0181;  // Private, KillSent, Local
  message.cost = 7;
  dir.write("NETMAIL/12.MSG", StoredMessageBytes(message));

  // The clock is fixed because the header carries the start of the run as six words: 2026, 0 for
  // January, 15, 10, 20, 30.
  const auto run = RunProgram(dir.path(), "", {.fakeTime = "2026-01-15 10:20:30", .faults = {}, .actions = {}});
  ASSERT_EQ(run.exitCode, 2) << run.output;

  std::string expected;
  // Bytes 0-23: origin and destination node, the six date and time words, a zero word, the packet
  // type 2, then origin and destination net.
  for (std::uint16_t word : {1, 0, 2026, 0, 15, 10, 20, 30, 0, 2, 250, 250}) expected += Word(word);
  expected += "\xFA\x01";
  // Bytes 26-33, the password field, which stays blank because the configuration has no PKTPWD:
  // line.
  expected += "        ";
  // Bytes 34-41: the first pair of zones, origin before destination, then auxNet and the
  // byte-swapped capability copy.
  for (std::uint16_t word : {2, 2, 0, 0}) expected += Word(word);
  expected += "\xFA\x01";
  // Bytes 44-53: the capability word, the second pair of zones and the two points. The capability
  // is 0 here because the node is not a point.
  for (std::uint16_t word : {0, 2, 2, 0, 0}) expected += Word(word);
  expected += std::string(4, '\0');
  // 24 + 2 + 8 + 8 + 2 + 10 + 4 = 58. A slip in the hand-made header stops the test here and is
  // not mistaken for an error of the writer.
  ASSERT_EQ(expected.size(), 58u);
  for (std::uint16_t word : {2, 1, 0, 250, 250, 0x0001, 7}) expected += Word(word);
  // 19 characters and the NUL fill the 20 bytes of the date exactly. The NUL is added as a
  // character, since one inside a literal would end the string there.
  expected += std::string("15 Jan 26  10:20:30") + '\0';
  expected += std::string("AreaFix") + '\0' + "Sysop" + '\0' + "password" + '\0' + "%LIST\r" + '\0';
  expected += Word(0);

  const auto packets = Packets(dir);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], expected);
  EXPECT_FALSE(dir.exists("NETMAIL/12.MSG"));
  const auto lines = ReportLines(dir);
  const std::string name = dir.list("OUT")[0];
  // The full list in its order: the message is reported killed only after its packet got a name,
  // and any further report line fails the comparison.
  EXPECT_EQ(lines, (std::vector<std::string>{"Examaning Message -> NETMAIL\\12.MSG", "Message Destined To -> 250/0",
                                             "Packing Message -> NETMAIL\\12.MSG", "New PKT Filename is -> OUT\\" + name,
                                             "Killing Message -> NETMAIL\\12.MSG"}));
}

// The header's address fields, read by a reader of the layout that shares
// nothing with the writer: both destination zones are the uplink's (DEST:,
// else ZONE:); with PKTPWD: every packet names the uplink, routed ones
// too, without it a routed packet names the message's destination; POINT:
// goes into origPoint with the Type 2+ capability and its byte-swapped copy.
TEST(PacketWriter, HeaderAddressesTheUplinkInItsZone) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // added to the test node without its DEST: line
    bool routed;                     // to 2:260/5, else to the uplink's AreaFix
    std::uint16_t destZone, destNet, destNode, origPoint, capability, capabilityCopy;
  };
  const Case cases[] = {
      {"robot, uplink in our zone", {"DEST: 2:250/0"}, false, 2, 250, 0, 0, 0, 0},
      {"robot, uplink in zone 1", {"DEST: 1:250/0"}, false, 1, 250, 0, 0, 0, 0},
      {"robot, uplink in another zone", {"DEST: 3:250/0"}, false, 3, 250, 0, 0, 0, 0},
      {"no DEST: line: our zone", {}, true, 2, 260, 5, 0, 0, 0},
      {"DEST: without a zone takes no effect", {"DEST: 250/0"}, true, 2, 260, 5, 0, 0, 0},
      {"DEST: zone 0 or beyond 16 bits is no zone: our own", {"DEST: 99999:250/0"}, false, 2, 250, 0, 0, 0, 0},
      {"routed, no password: the message's destination", {"DEST: 3:250/0"}, true, 3, 260, 5, 0, 0, 0},
      {"routed, password: the uplink", {"DEST: 3:250/0", "PKTPWD: secret"}, true, 3, 250, 0, 0, 0, 0},
      {"robot, password", {"DEST: 2:250/0", "PKTPWD: secret"}, false, 2, 250, 0, 0, 0, 0},
      {"robot from a point", {"DEST: 2:250/0", "POINT: 5"}, false, 2, 250, 0, 5, 0x0001, 0x0100},
      {"routed from a point, password", {"DEST: 2:250/0", "POINT: 5", "PKTPWD: pw"}, true, 2, 250, 0, 5, 0x0001,
       0x0100},
      {"POINT: 0 is no point", {"DEST: 2:250/0", "POINT: 0"}, false, 2, 250, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteConfig(dir, "netship.cfg", NodeConfig(c.lines, {.dest = ""}));
    dir.makeDir("OUT");
    TestMessage message;
    // The commas make the three assignments one statement under the if. With semicolons the net
    // and node would change for the AreaFix cases too.
    if (c.routed) message.toUserName = "Someone", message.destNet = 260, message.destNode = 5;
    dir.write("NETMAIL/1.MSG", StoredMessageBytes(message));
    const auto run = RunProgram(dir.path(), "");
    ASSERT_EQ(run.exitCode, 2) << run.output;
    const auto packets = Packets(dir);
    ASSERT_EQ(packets.size(), 1u);
    const ParsedPacket packet = ParsePacket(packets[0]);
    // The address fields below mean something only in a packet that parsed as a whole, so an
    // unsound one ends the test here.
    ASSERT_TRUE(packet.sound());
    const ParsedPacketHeader& h = packet.header;
    EXPECT_EQ(h.qDestZone, c.destZone);
    EXPECT_EQ(h.destZone, c.destZone);
    EXPECT_EQ(h.destNet, c.destNet);
    EXPECT_EQ(h.destNode, c.destNode);
    EXPECT_EQ(h.origPoint, c.origPoint);
    EXPECT_EQ(h.capabilityWord, c.capability);
    EXPECT_EQ(h.capabilityCopy, c.capabilityCopy);
    // The origin is 2:250/1 in every case: neither DEST: nor PKTPWD: may touch it, and POINT:
    // shows in origPoint alone, with auxNet left at 0.
    EXPECT_EQ(h.qOrigZone, 2);
    EXPECT_EQ(h.origZone, 2);
    EXPECT_EQ(h.origNet, 250);
    EXPECT_EQ(h.origNode, 1);
    EXPECT_EQ(h.destPoint, 0);
    EXPECT_EQ(h.auxNet, 0);
    // The packed message keeps its own destination.
    ASSERT_EQ(packet.messages.size(), 1u);
    // With a password a routed message travels in a packet addressed to 250/0 but still says 260/5
    // itself; taking the header's address here would lose where the mail is going.
    EXPECT_EQ(packet.messages[0].destNet, c.routed ? 260 : 250);
    EXPECT_EQ(packet.messages[0].destNode, c.routed ? 5 : 0);
  }
}

TEST(PacketWriter, HeaderDateTakesTheMonthMinusOne) {
  struct Case {
    const char* clock;
    std::uint16_t year, month, day;
  };
  // The two ends of the range, one second apart: December is 11 and January is 0, and the year
  // must change together with the month.
  for (const Case& c : {Case{"2027-01-01 00:00:00", 2027, 0, 1}, Case{"2026-12-31 23:59:59", 2026, 11, 31}}) {
    ScratchDir dir;
    WriteConfig(dir, "netship.cfg", kRobotConfig);
    dir.makeDir("OUT");
    dir.write("NETMAIL/1.MSG", StoredMessageBytes(TestMessage{}));
    ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = c.clock, .faults = {}, .actions = {}}).exitCode, 2) << c.clock;
    const auto packets = Packets(dir);
    ASSERT_EQ(packets.size(), 1u);
    // The year is the third word of the header, after the two nodes, so year, month and day stand
    // at bytes 4, 6 and 8.
    EXPECT_EQ(WordAt(packets[0], 4), c.year) << c.clock;
    EXPECT_EQ(WordAt(packets[0], 6), c.month) << c.clock;
    EXPECT_EQ(WordAt(packets[0], 8), c.day) << c.clock;
  }
}

// The writer's own steps, then the packet named under its chosen name, as
// its group names it; the group's flush is the fault matrix's.
PacketOutcome WritePacket(const MessageHeader& header, std::string_view body) {
  UnnamedPacket packet;
  if (WriteUnnamedPacket(header, body, packet) != PacketOutcome::Written) return PacketOutcome::NotWritten;
  // One try only: any result but Created counts as NotWritten, and no second name is taken.
  const bool named = GivePacketName(packet, packet.name) == platform::CreateResult::Created;
  // The file is still open after the naming and is closed whether or not the name was given, so a
  // refused rename leaves no descriptor behind.
  platform::Close(packet.file);
  return named ? PacketOutcome::Written : PacketOutcome::NotWritten;
}

// Direct calls of the writer with the run's records set up by hand.
class PacketWriterFields : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the settings, the seed and the log, so that each test starts from the
    // same state and the values set here stand.
    ResetRunState();
    settings.outboundDir = dir.path() + "/OUT/";
    dir.makeDir("OUT");
    // Seeds NS123456.PKT. The seed itself is not used for a file; the first packet takes the
    // advanced name NS123457.PKT.
    SeedPacketName(123456);
    ASSERT_TRUE(OpenLogChannel(dir.path() + "/TEST.LOG"));
  }
  void TearDown() override {
    // The scratch directory is a member and outlives TearDown, so the log is closed while its
    // directory still exists.
    CloseLogChannel();
    // Injected faults belong to the process and not to the test; one left armed could strike a
    // later test.
    platform::ClearFaults();
  }
  ScratchDir dir;
};

TEST_F(PacketWriterFields, PackedNamesTextAndAttribute) {
  struct Case {
    const char* what;
    TestMessage message;
    PackedFields expected;
  };
  // Changes one thing in a default message, so each case names only the field it is about and the
  // rest of its expectation is the default AreaFix message.
  auto with = [](auto change) {
    TestMessage m;
    change(m);
    return m;
  };
  const std::string name36(36, 'N');
  // The attribute cases pin the mask 0x7413: 0xFFFF gives 0x7413, 0x0008 gives 0 and 0x0113 gives
  // 0x0013. Texts lose their outer blanks and end at the first NUL, and a field filled to its last
  // byte gives up one character, 36 to 35 and 72 to 71, for the NUL. Strings with NULs inside are
  // built with a length, since a plain literal would stop at the first one.
  const Case cases[] = {
      {"all attribute bits", with([](TestMessage& m) { m.attribute = 0xFFFF; }),
       {0x7413, "AreaFix", "Sysop", "password", "%LIST\r", true}},
      {"sent alone", with([](TestMessage& m) { m.attribute = 0x0008; }),
       {0, "AreaFix", "Sysop", "password", "%LIST\r", true}},
      {"private crash attach local", with([](TestMessage& m) { m.attribute = 0x0113; }),
       {0x0013, "AreaFix", "Sysop", "password", "%LIST\r", true}},
      {"empty body", with([](TestMessage& m) { m.body = ""; }), {0, "AreaFix", "Sysop", "password", "", true}},
      {"body ending in NULs", with([](TestMessage& m) { m.body = std::string("Hi\r\0\0", 5); }),
       {0, "AreaFix", "Sysop", "password", "Hi\r", true}},
      {"NUL inside the body ends the text", with([](TestMessage& m) { m.body = std::string("one\0two", 7); }),
       {0, "AreaFix", "Sysop", "password", "one", true}},
      {"36-character name cut to 35", with([&](TestMessage& m) { m.fromUserName = name36; }),
       {0, "AreaFix", name36.substr(0, 35), "password", "%LIST\r", true}},
      {"leftover bytes after the NUL", with([](TestMessage& m) { m.fromUserName = std::string("Bob\0xyz", 7); }),
       {0, "AreaFix", "Bob", "password", "%LIST\r", true}},
      {"NULs only", with([](TestMessage& m) { m.subject = ""; }), {0, "AreaFix", "Sysop", "", "%LIST\r", true}},
      {"leading blanks", with([](TestMessage& m) { m.toUserName = "   AreaFix  "; }),
       {0, "AreaFix", "Sysop", "password", "%LIST\r", true}},
      {"72-character subject cut to 71", with([](TestMessage& m) { m.subject = std::string(72, 'S'); }),
       {0, "AreaFix", "Sysop", std::string(71, 'S'), "%LIST\r", true}},
  };
  for (const Case& c : cases) {
    // Kept in a variable because the body passed to the writer is a view into it and needs it
    // alive during the call.
    const std::string bytes = StoredMessageBytes(c.message);
    const MessageHeader header = HeaderFromBytes(bytes);
    const std::string before = packetName;
    // A stored message has a 190-byte header, so the body is all that follows it.
    ASSERT_EQ(WritePacket(header, std::string_view(bytes).substr(190)), PacketOutcome::Written) << c.what;
    // The writer advances packetName for each packet, so after the call it is the name of the file
    // just written.
    const std::string packet = dir.read("OUT/" + packetName);
    const PackedFields got = ReadPackedMessage(packet);
    EXPECT_EQ(got.attribute, c.expected.attribute) << c.what;
    EXPECT_EQ(got.toUserName, c.expected.toUserName) << c.what;
    EXPECT_EQ(got.fromUserName, c.expected.fromUserName) << c.what;
    EXPECT_EQ(got.subject, c.expected.subject) << c.what;
    EXPECT_EQ(got.text, c.expected.text) << c.what;
    EXPECT_TRUE(got.endWordLast) << c.what;
    // The date field is bytes 72-91, so its twentieth byte is the one at 91.
    EXPECT_EQ(packet[91], '\0') << c.what << ": the date text ends in its NUL";
  }
}

TEST_F(PacketWriterFields, PackedDateReadsTheSameAsTwentyBytesOrUpToItsNul) {
  struct Case {
    std::string stored;
    std::string packed;
  };
  // Three lengths against the 19 characters of a date: an exact one goes through as it is; "01 Feb
  // 26  09:00" ends at its NUL after 16, loses the "zz" and gets three blanks; one of 21 loses its
  // last two. Each then ends in a NUL at the twentieth byte.
  const Case cases[] = {
      {"15 Jan 26  10:20:30", std::string("15 Jan 26  10:20:30") + '\0'},
      {std::string("01 Feb 26  09:00\0zz", 19), std::string("01 Feb 26  09:00   ") + '\0'},
      {"01 Feb 26  09:00:00XY", std::string("01 Feb 26  09:00:00") + '\0'},
  };
  for (const Case& c : cases) {
    TestMessage message;
    message.dateTime = c.stored;
    const std::string bytes = StoredMessageBytes(message);
    ASSERT_EQ(WritePacket(HeaderFromBytes(bytes), std::string_view(bytes).substr(190)), PacketOutcome::Written);
    EXPECT_EQ(dir.read("OUT/" + packetName).substr(72, 20), c.packed) << c.stored;
  }
}

TEST_F(PacketWriterFields, FailedPacketLeavesNoFileAndSaysSo) {
  struct Case {
    platform::FileOp op;
    int nth;
    int err;
  };
  // One failure for each stage: the file cannot be created, a write fails when part of the packet
  // is already out, and the finished packet cannot get its name.
  for (const Case& c : {Case{platform::FileOp::Create, 1, ENOSPC}, Case{platform::FileOp::Write, 3, ENOSPC},
                        Case{platform::FileOp::Rename, 1, EIO}}) {
    // Disarms the fault of the case before, so that only the one injected next is in force.
    platform::ClearFaults();
    // The path part keeps the fault to files under OUT; the test log lies beside that directory
    // and is still written.
    platform::InjectFault(c.op, c.nth, c.err, "/OUT");
    const std::string bytes = StoredMessageBytes(TestMessage{});
    EXPECT_EQ(WritePacket(HeaderFromBytes(bytes), std::string_view(bytes).substr(190)), PacketOutcome::NotWritten);
    EXPECT_TRUE(dir.list("OUT").empty());
  }
}

TEST(PacketWriterRuns, RepeatedSeedNeverOverwritesAWaitingPacket) {
  // The waiting packet under the name the next run tries first, as written
  // or renamed to lower case by other software: the name is taken either way.
  for (const bool lowerCase : {false, true}) {
    ScratchDir dir;
    WriteConfig(dir, "netship.cfg", kRobotConfig);
    dir.makeDir("OUT");
    const std::string message = StoredMessageBytes(TestMessage{});
    dir.write("NETMAIL/1.MSG", message);
    ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = "2026-03-01 08:00:00", .faults = {}, .actions = {}}).exitCode, 2);
    auto firstNames = dir.list("OUT");
    ASSERT_EQ(firstNames.size(), 1u);
    if (lowerCase) {
      std::string lower = firstNames[0];
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF, and char may be signed.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::filesystem::rename(dir.pathOf("OUT/" + firstNames[0]), dir.pathOf("OUT/" + lower));
      firstNames[0] = lower;
    }
    // Taken before the second run, since only a comparison of the bytes shows that the waiting
    // packet was not replaced under its own name.
    const std::string waiting = dir.read("OUT/" + firstNames[0]);

    // The same start second seeds the same names again.
    dir.write("NETMAIL/1.MSG", message);
    ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = "2026-03-01 08:00:00", .faults = {}, .actions = {}}).exitCode, 2);
    const auto names = dir.list("OUT");
    ASSERT_EQ(names.size(), 2u) << lowerCase;
    // Either entry may be the waiting one: in byte order an upper-case NS name with the lower
    // counter comes first, while a name in lower case sorts after the new one.
    const std::string newName = names[0] == firstNames[0] ? names[1] : names[0];
    EXPECT_EQ(dir.read("OUT/" + firstNames[0]), waiting) << lowerCase;
    EXPECT_TRUE(HasLine(ReportLines(dir), "New PKT Filename is -> OUT\\" + newName)) << lowerCase;
  }
}

TEST(PacketWriterRuns, MailStaysWhenThePacketCannotBeWritten) {
  struct Case {
    const char* what;
    // Operation, which occurrence of it, the error and a part of the path: "write:4:ENOSPC:.PKT"
    // fails the fourth write to a .PKT file.
    std::string faults;
    bool makeOutbound;
    std::string errorLine;
  };
  // Each cause has its own number in the report: a missing directory gives 76, ENOSPC 61 and EIO
  // 57.
  const Case cases[] = {
      {"outbound directory removed once the run started", "", false, "Error Detected =  76  in Main Module"},
      {"disk full part-way", "write:4:ENOSPC:.PKT", true, "Error Detected =  61  in Main Module"},
      // The third flush in OUT: the record's, its directory's, then the one
      // for the group's packets.
      {"flush refused", "flush:3:EIO:OUT", true, "Error Detected =  57  in Main Module"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteConfig(dir, "netship.cfg", kRobotConfig);
    // OUT exists at the start in all cases. Where makeOutbound is false, the action below removes
    // it when the run first opens its log, so the loss comes after the start.
    dir.makeDir("OUT");
    const std::string message = StoredMessageBytes(TestMessage{});
    dir.write("NETMAIL/1.MSG", message);
    const std::string actions = c.makeOutbound ? "" : "open:1:NETSHIP.LOG rmdir OUT";
    const auto run = RunProgram(dir.path(), "", {.fakeTime = {}, .faults = c.faults, .actions = actions});
    // A packet that could not be written is not an exit code of its own in a plain run: nothing
    // was packed, so the code is 0 and the report lines carry the failure.
    EXPECT_EQ(run.exitCode, 0) << c.what << run.output;
    EXPECT_EQ(dir.read("NETMAIL/1.MSG"), message) << c.what;
    EXPECT_TRUE(Packets(dir).empty()) << c.what;
    const auto lines = ReportLines(dir);
    EXPECT_TRUE(HasLine(lines, c.errorLine)) << c.what;
    EXPECT_TRUE(HasLine(lines, "Packet Not Written, Message Left For a Later Run -> NETMAIL\\1.MSG")) << c.what;
    EXPECT_FALSE(HasLine(lines, "Killing Message -> NETMAIL\\1.MSG")) << c.what;
  }
}

// PKTPWD: goes into bytes 26-33 of every packet header as written, NUL
// padded; without it they stay blanks; a longer one ends the run before any
// message is touched.
TEST(PacketWriterRuns, PasswordFieldAsConfigured) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int exitCode;
    std::string field;
  };
  // The keyword is taken in any letter case and the blanks around the value are dropped, but the
  // value keeps its case: "pktpwd:  sEcr " gives sEcr and four NULs. Eight characters leave no
  // room for a NUL and need none.
  const Case cases[] = {
      {"no PKTPWD: eight blanks", {}, 2, "        "},
      {"short, letter case kept", {"pktpwd:  sEcr "}, 2, std::string("sEcr\0\0\0\0", 8)},
      {"eight characters fill the field", {"PKTPWD: AbCdEfGh"}, 2, "AbCdEfGh"},
      {"nine characters end the run", {"PKTPWD: AbCdEfGhI"}, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<std::string> config = kRobotConfig;
    config.insert(config.end(), c.lines.begin(), c.lines.end());
    WriteConfig(dir, "netship.cfg", config);
    dir.makeDir("OUT");
    const std::string message = StoredMessageBytes(TestMessage{});
    dir.write("NETMAIL/1.MSG", message);
    const auto run = RunProgram(dir.path(), "");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    const auto packets = Packets(dir);
    if (c.exitCode == 255) {
      EXPECT_NE(run.output.find("PKTPWD: longer than 8 characters"), std::string::npos) << run.output;
      EXPECT_TRUE(packets.empty());
      EXPECT_EQ(dir.read("NETMAIL/1.MSG"), message);
      // The configuration is refused before the log is opened, so the reason is found only in the
      // program's output.
      EXPECT_FALSE(dir.exists("NETSHIP.LOG"));
      continue;
    }
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].substr(26, 8), c.field);
  }
}

// Ten thousand counters are not a run's limit: once every counter under the
// leading digits was tried, by the run's own packets or by packets waiting
// under them, the names go on under the next leading digits, each tried
// once, each of the regular form, and every message is packed.
TEST(PacketWriterRuns, NamesGoOnUnderTheNextLeadingDigits) {
  // Declared before the first ScratchDir and kept to the end of the test, so it is in force for
  // both cases.
  const ScratchInMemory inMemory;
  const char* clock = "2026-03-01 08:00:00";
  struct Case {
    const char* what;
    std::vector<MailKind> kinds;
    bool namesTakenBefore;
    int packed;
  };
  // The packed count is the sum of the first two numbers of the mix: 5000 + 5050 = 10050, and 50 +
  // 49 = 99. Four digits give 10,000 counters, so the first case uses them up with its own packets
  // and the second finds them used up at the start.
  const Case cases[] = {
      {"10,100 messages", MailMix(5000, 5050, 0, 50), false, 10050},
      {"every name under the seed's digits held by waiting packets", MailMix(50, 49, 0, 1), true, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The system is set up without mail first, so that the run that learns the names has a single
    // message to pack.
    const MailDirs dirs = WriteMailSystem(dir, {});
    int taken = 0;
    if (c.namesTakenBefore) {
      // The names this clock seeds, learned from one message, then every
      // other name under its leading digits taken too.
      dir.write("NETMAIL/1.MSG", StoredMessageBytes(TestMessage{}));
      ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = clock, .faults = {}, .actions = {}}).exitCode, 2);
      const std::string first = dir.list("OUT").at(0);
      const std::string waiting = dir.read("OUT/" + first);
      for (int counter = 0; counter < 10000; ++counter) {
        char name[16];
        // Keeps "NS" and the two leading digits and replaces the counter: a first name
        // NS750001.PKT yields NS750000.PKT to NS759999.PKT. That includes the learned name, which
        // is written again with the same bytes.
        std::snprintf(name, sizeof name, "%.4s%04d.PKT", first.c_str(), counter);
        dir.write(std::string("OUT/") + name, waiting);
      }
      taken = 10000;
      // The log must go: its line for the learned name would be counted with those of the run
      // under test, which tries that name again, and would look like a name tried twice.
      std::filesystem::remove(dir.pathOf("NETSHIP.LOG"));
      std::filesystem::remove(dir.pathOf("OUT/.netship-record"));
    }
    WriteMailSystem(dir, c.kinds);
    // Taken when the mail and the waiting packets are all in place, as the state that the report
    // after the run is measured against.
    const MailSnapshot before = TakeMailSnapshot(dirs);

    RunProgram(dir.path(), "", {.fakeTime = clock, .faults = {}, .actions = {}});
    const std::vector<std::string> lines = ReportLines(dir);
    std::set<std::string> tried;
    for (const std::string& line : lines) {
      const std::string lead = "New PKT Filename is -> ";
      // Finding the lead from position 0 tests for a prefix, so other report lines are passed
      // over.
      if (line.rfind(lead, 0) != 0) continue;
      const std::string name = line.substr(line.rfind('\\') + 1);
      EXPECT_TRUE(tried.insert(name).second) << name << " tried twice";
      // Twelve characters, NS, six digits and .PKT: the search from position 2 must meet its first
      // non-digit at 8, the dot.
      EXPECT_TRUE(name.size() == 12 && name.rfind("NS", 0) == 0 && name.substr(8) == ".PKT" &&
                  name.find_first_not_of("0123456789", 2) == 8)
          << name;
    }
    // A taken name is tried and reported once before the run moves on: 10000 + 99 = 10099 names in
    // the second case, and 10050 in the first, where each try succeeds.
    EXPECT_EQ(tried.size(), static_cast<std::size_t>(taken + c.packed));
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "All Packet Names of This Run Tried - Messages Left Wait For A Later Run"),
              0);
    const MailReport report = CheckMailInvariant(before);
    EXPECT_EQ(report.packedOnce, c.packed) << Describe(report);
    EXPECT_EQ(report.kept, 0) << Describe(report);
    EXPECT_EQ(report.bundlesMoved, report.announcementsDone) << Describe(report);
    // The waiting packets are counted too, so this also fails if one of the 10,000 disappeared.
    EXPECT_EQ(report.packets, c.packed + taken) << Describe(report);
    EXPECT_EQ(report.lost + report.altered + report.duplicates + report.partialPackets + report.overwritten, 0)
        << Describe(report);
  }
}
