// Two nodes on the loopback interface, as a sysop runs them: node A
// (2:250/1) packs its mail with BINKLEY: and PKTPWD:, its mailer (Debian's
// binkd) polls the uplink B (2:250/0), a binkd server, once; B's tosser
// (Debian's crashmail, with the packet password for A) tosses what came.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/mail_system.h"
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
