// Two nodes on the loopback interface, as a sysop runs them: node A
// (2:250/1) packs its mail with BINKLEY: and PKTPWD:, its mailer (Debian's
// binkd) polls the uplink B (2:250/0), a binkd server, once; B's tosser
// (Debian's crashmail, with the packet password for A) tosses what came.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iterator>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/packet_reader.h"
#include "support/peer_mailer.h"
#include "support/peer_tosser.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "Pw8Case";
constexpr time_t kBundleTime = 1700000000;

// The fields a packed message carries, as one line.
std::string Fields(const PeerMessage& m) {
  return m.fromUserName + " | " + m.toUserName + " | " + m.subject + " | " + m.dateTime + " | " +
         std::to_string(m.origNet) + "/" + std::to_string(m.origNode) + " -> " + std::to_string(m.destNet) + "/" +
         std::to_string(m.destNode) + " | " + m.text;
}

}  // namespace

TEST(BinkdPipeline, EveryMessageAndTheBundleReachTheUplinkOnce) {
  if (!PeerMailerInstalled() || !PeerTosserInstalled()) GTEST_SKIP() << "binkd or crashmail is not installed";
  ScratchDir dir;
  WriteMailSystem(dir, {MailKind::Robot, MailKind::Routed, MailKind::Bundle, MailKind::RobotWithLeftover,
                        MailKind::Routed, MailKind::Refused});
  const std::string bundle = dir.list("PACKETS").front();
  const std::string bundleBytes = dir.read("PACKETS/" + bundle);
  const utimbuf times{kBundleTime, kBundleTime};
  ASSERT_EQ(::utime(dir.pathOf("PACKETS/" + bundle).c_str(), &times), 0);
  std::vector<std::string> expected;
  for (const auto& name : dir.list("NETMAIL")) {
    PeerMessage stored;
    ParsePeerMessage(dir.read("NETMAIL/" + name), stored);
    if (stored.toUserName != "Uplink" && stored.toUserName != "Nobody") expected.push_back(Fields(stored));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 4u);

  const int portB = FreeLoopbackPort();
  const MailerNode b = WriteMailerNode(dir.pathOf("node-b"), "2:250/0", portB, "2:250/1", "-", "SessPw");
  const MailerNode a = WriteMailerNode(dir.pathOf("node-a"), "2:250/1", FreeLoopbackPort(), "2:250/0",
                                       "127.0.0.1:" + std::to_string(portB), "SessPw");
  AddSettings(dir, {"BINKLEY: " + a.outbound, std::string("PKTPWD: ") + kPassword});
  ASSERT_EQ(RunProgram(dir.path(), "").exitCode, 3);
  ASSERT_TRUE(fs::exists(a.outbound + "/00fa0000.flo"));
  {
    const MailerServer server(b, portB);
    ASSERT_EQ(PollOnce(a, "2:250/0", 20), 0) << dir.read("node-a/binkd.log");
  }

  // Nothing waits on A: binkd sent and deleted every listed file.
  EXPECT_TRUE(dir.list("OUT").empty());
  EXPECT_TRUE(dir.list("node-a/outb").empty());

  // The bundle arrived whole, with its date.
  ASSERT_TRUE(fs::exists(b.inbound + "/" + bundle)) << dir.read("node-b/binkd.log");
  EXPECT_EQ(dir.read("node-b/inb/" + bundle), bundleBytes);
  struct stat info {};
  ASSERT_EQ(::stat((b.inbound + "/" + bundle).c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, kBundleTime);

  // Each packet tossed with A's password, each message once with its fields.
  PeerTosser tosser(dir.pathOf("tosser-b"), "2:250/0", {std::string("NODE 2:250/1 \"\" \"") + kPassword + "\""});
  std::vector<std::string> packets;
  for (const auto& name : dir.list("node-b/inb")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".PKT") packets.push_back(b.inbound + "/" + name);
  }
  std::vector<std::string> arrived;
  for (const TossedPacket& tossed : tosser.toss(packets)) {
    EXPECT_TRUE(tossed.accepted()) << tossed.name << "\n" << tossed.log;
    for (const PeerMessage& copy : tossed.copies) arrived.push_back(Fields(copy));
  }
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, expected);

  // A tosser that holds another password for A refuses the packet.
  PeerTosser strict(dir.pathOf("tosser-strict"), "2:250/0", {"NODE 2:250/1 \"\" \"Other\""});
  ASSERT_FALSE(packets.empty());
  const TossedPacket refused = strict.toss(packets.front());
  EXPECT_EQ(refused.verdict, PeerVerdict::Renamed) << refused.log;
  EXPECT_NE(refused.log.find("password"), std::string::npos) << refused.log;
  EXPECT_TRUE(refused.copies.empty());
}

namespace {

// Every file in a directory, its name to its length and a digest of its
// bytes, so that a mismatch reads short.
std::map<std::string, std::string> FilesIn(const std::string& path) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(path)) {
    // The node's record is no mail: the mailer never sends it.
    if (entry.path().filename().string().rfind(".netship-record", 0) == 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    files[entry.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

std::string LocalTimeText(time_t when) {
  tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// The flow-file findings with the real mailer: a busy flag a killed run of
// ours left an hour ago, its process id a live process's again, and
// OUTBOUND renamed away mid-run and replaced by a link to an outside
// directory that holds files under the names the run then writes. binkd
// polls with the link in place, and again after the sysop put OUTBOUND back
// and NetShip ran once more: the uplink gets exactly the files NetShip
// wrote, each once, and no outside file is sent or deleted.
TEST(BinkdPipeline, TheMailerSendsAndDeletesOnlyWhatNetShipWrote) {
  if (!PeerMailerInstalled()) GTEST_SKIP() << "binkd is not installed";
  const std::vector<MailKind> mail = {MailKind::Robot,  MailKind::Routed, MailKind::Bundle, MailKind::Robot,
                                      MailKind::Routed, MailKind::Robot,  MailKind::Bundle, MailKind::Routed};
  RunOptions frozen;
  frozen.fakeTime = LocalTimeText(::time(nullptr));
  // The names the run will write, from the same run beside it.
  std::vector<std::string> names;
  {
    ScratchDir dry;
    WriteMailSystem(dry, mail);
    ASSERT_EQ(RunProgram(dry.path(), "", frozen).exitCode, 3);
    names = dry.list("OUT");
  }
  ASSERT_EQ(names.size(), 8u);

  ScratchDir dir;
  WriteMailSystem(dir, mail);
  const int portB = FreeLoopbackPort();
  const MailerNode b = WriteMailerNode(dir.pathOf("node-b"), "2:250/0", portB, "2:250/1", "-", "SessPw");
  const MailerNode a = WriteMailerNode(dir.pathOf("node-a"), "2:250/1", FreeLoopbackPort(), "2:250/0",
                                       "127.0.0.1:" + std::to_string(portB), "SessPw");
  AddSettings(dir, {"BINKLEY: " + a.outbound});
  const std::string flag = a.outbound + "/00fa0000.bsy";
  dir.write("node-a/outb/00fa0000.bsy", "netship " + std::to_string(::getpid()) + "\n");
  const utimbuf anHourAgo{::time(nullptr) - 3600, ::time(nullptr) - 3600};
  ASSERT_EQ(::utime(flag.c_str(), &anHourAgo), 0);
  // Decoys under the names of the files written after the switch (the
  // third packet on: packets sort before bundle copies, B... < NS...).
  for (const std::string& name : {names[1], names[4], names[5], names[6], names[7]}) {
    dir.write("ELSEWHERE/" + name, "outside, not NetShip's: " + name);
  }
  const auto outside = FilesIn(dir.pathOf("ELSEWHERE"));

  RunOptions switching = frozen;
  switching.actions = "rename:3:OUT/NS mv OUT OUT.away && ln -s '" + dir.pathOf("ELSEWHERE") + "' OUT";
  const ProcessResult first = RunProgram(dir.path(), "", switching);
  ASSERT_EQ(first.exitCode, 3) << first.output;
  EXPECT_FALSE(fs::exists(flag));
  const auto written = FilesIn(dir.pathOf("OUT.away"));
  ASSERT_EQ(written.size(), 8u);
  {
    const MailerServer server(b, portB);
    EXPECT_EQ(PollOnce(a, "2:250/0", 20), 0) << dir.read("node-a/binkd.log");
  }
  // The lines written before the switch lead into the outside directory
  // now, where nothing bears their names; no other line was written.
  EXPECT_TRUE(dir.list("node-b/inb").empty()) << dir.read("node-b/binkd.log");
  EXPECT_EQ(FilesIn(dir.pathOf("ELSEWHERE")), outside);
  EXPECT_EQ(FilesIn(dir.pathOf("OUT.away")), written);

  ASSERT_EQ(RunShell("cd '" + dir.path() + "' && rm OUT && mv OUT.away OUT").exitCode, 0);
  EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 3) << "what it lists counts as written";
  {
    const MailerServer server(b, portB);
    EXPECT_EQ(PollOnce(a, "2:250/0", 20), 0) << dir.read("node-a/binkd.log");
  }
  EXPECT_EQ(FilesIn(b.inbound), written) << dir.read("node-b/binkd.log");
  EXPECT_TRUE(dir.list("OUT").empty());
  EXPECT_EQ(FilesIn(dir.pathOf("ELSEWHERE")), outside);
}

// binkd reads the flavours as NetShip writes them: called for nothing but
// what waits, it makes no call for a packet held for pickup, and calls the
// uplink at once for a crash packet (the held one then goes in the same
// session, as binkd sends held mail whenever the link is connected).
TEST(BinkdPipeline, TheCrashPacketIsSentAtOnceTheHeldOneWaits) {
  if (!PeerMailerInstalled()) GTEST_SKIP() << "binkd is not installed";
  ScratchDir dir;
  WriteMailSystem(dir, {});
  const auto post = [&](const std::string& name, std::uint16_t attribute) {
    TestMessage message;
    message.attribute = attribute;
    message.subject = name;
    dir.write("NETMAIL/" + name, StoredMessageBytes(message));
  };
  const auto arrived = [&] {
    std::vector<std::string> subjects;
    for (const auto& name : dir.list("node-b/inb")) {
      const ParsedPacket packet = ParsePacket(dir.read("node-b/inb/" + name));
      for (const ParsedMessage& message : packet.messages) subjects.push_back(message.subject);
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  };
  const int portB = FreeLoopbackPort();
  const MailerNode b = WriteMailerNode(dir.pathOf("node-b"), "2:250/0", portB, "2:250/1", "-", "SessPw");
  const MailerNode a = WriteMailerNode(dir.pathOf("node-a"), "2:250/1", FreeLoopbackPort(), "2:250/0",
                                       "127.0.0.1:" + std::to_string(portB), "SessPw");
  AddSettings(dir, {"BINKLEY: " + a.outbound});
  const MailerServer server(b, portB);

  post("1.MSG", 0x0200);  // HoldForPickup
  ASSERT_EQ(RunProgram(dir.path(), "").exitCode, 2);
  EXPECT_EQ(dir.list("node-a/outb"), std::vector<std::string>{"00fa0000.hlo"});
  ASSERT_EQ(PollOnce(a, "", 20), 0) << dir.read("node-a/binkd.log");
  EXPECT_TRUE(arrived().empty()) << dir.read("node-a/binkd.log");
  EXPECT_EQ(dir.list("OUT").size(), 1u);

  post("2.MSG", 0x0002);  // Crash
  ASSERT_EQ(RunProgram(dir.path(), "").exitCode, 2);
  EXPECT_EQ(dir.list("node-a/outb"), (std::vector<std::string>{"00fa0000.clo", "00fa0000.hlo"}));
  ASSERT_EQ(PollOnce(a, "", 20), 0) << dir.read("node-a/binkd.log");
  EXPECT_EQ(arrived(), (std::vector<std::string>{"1.MSG", "2.MSG"})) << dir.read("node-a/binkd.log");
  EXPECT_TRUE(dir.list("OUT").empty());
  EXPECT_TRUE(dir.list("node-a/outb").empty());
}

// A live loop, as a tight batch or a path unit runs it: a writer adds mail,
// NetShip runs every 0.2 s, A's binkd polls the uplink after each run, for a
// bounded time. Runs within one second take no name an earlier one gave, so
// the uplink never answers "already have" for a new packet: every message
// arrives, each once.
TEST(BinkdPipeline, ALiveLoopDeliversEveryMessage) {
  if (!PeerMailerInstalled()) GTEST_SKIP() << "binkd is not installed";
  constexpr auto kLoopTime = std::chrono::seconds(8);
  ScratchDir dir;
  WriteMailSystem(dir, {});
  const int portB = FreeLoopbackPort();
  const MailerNode b = WriteMailerNode(dir.pathOf("node-b"), "2:250/0", portB, "2:250/1", "-", "SessPw");
  const MailerNode a = WriteMailerNode(dir.pathOf("node-a"), "2:250/1", FreeLoopbackPort(), "2:250/0",
                                       "127.0.0.1:" + std::to_string(portB), "SessPw");
  AddSettings(dir, {"BINKLEY: " + a.outbound});
  std::set<std::string> written;
  int next = 1;
  {
    const MailerServer server(b, portB);
    const auto end = std::chrono::steady_clock::now() + kLoopTime;
    for (int round = 0; std::chrono::steady_clock::now() < end || round % 5 != 0; ++round) {
      for (int k = 0; k < 2; ++k, ++next) {
        TestMessage message;
        message.body = "message " + std::to_string(next) + " of the loop\r";
        dir.write("NETMAIL/" + std::to_string(next) + ".MSG", StoredMessageBytes(message));
        written.insert(message.body.substr(0, message.body.size() - 1));
      }
      RunProgram(dir.path(), "");
      // The mailer's calls come every fifth run: the runs between add to
      // what waits, as they do when the mailer is slower than the batch.
      if (round % 5 == 4) {
        ASSERT_EQ(PollOnce(a, "2:250/0", 20), 0) << dir.read("node-a/binkd.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    RunProgram(dir.path(), "");
    ASSERT_EQ(PollOnce(a, "2:250/0", 20), 0) << dir.read("node-a/binkd.log");
  }
  EXPECT_TRUE(dir.list("NETMAIL").empty());
  EXPECT_TRUE(dir.list("OUT").empty()) << "something was not sent";
  std::multiset<std::string> arrived;
  for (const auto& name : dir.list("node-b/inb")) {
    const ParsedPacket packet = ParsePacket(dir.read("node-b/inb/" + name));
    for (const ParsedMessage& message : packet.messages) arrived.insert(message.text.substr(0, message.text.find('\r')));
  }
  EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()), written);
  EXPECT_EQ(arrived.size(), written.size()) << "a message arrived twice";
  EXPECT_EQ(dir.read("node-a/binkd.log").find("already have"), std::string::npos) << dir.read("node-a/binkd.log");
}
