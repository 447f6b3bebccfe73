// A real writer beside a run: Debian's crashmail imports netmail into the
// NetMail directory while NetShip runs over it, as a tosser in the same
// batch would. crashmail writes each *.msg under its final name in 4 KB
// writes and takes no lock, so a run meets messages still being written.
// After the toss and one more run, every message is in exactly one packet
// and whole: none lost, none packed half, none twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/packet_reader.h"
#include "support/peer_tosser.h"
#include "support/test_support.h"

namespace {

constexpr int kLetters = 150;

// One packet of every letter: crashwrite makes a packet per letter, whose
// packed messages are joined behind the first header.
std::string PacketOfLetters(PeerTosser& writer) {
  std::string packet;
  for (int n = 0; n < kLetters; ++n) {
    PeerLetter letter;
    letter.toName = "AreaFix";
    letter.toAddr = "2:250/0";
    // 0 to 12 KB of text, so most messages take several of the peer's writes.
    letter.text = "Request " + std::to_string(n) + "\n" + std::string(static_cast<std::size_t>(n % 5) * 3000, 'r') + "\n";
    const std::string one = writer.writePacket(letter);
    packet += packet.empty() ? one.substr(0, one.size() - 2) : one.substr(58, one.size() - 60);
  }
  return packet + std::string(2, '\0');
}

}  // namespace

TEST(PeerWriter, MessagesImportedDuringARunArePackedOnceAndWhole) {
  if (!PeerTosserInstalled()) GTEST_SKIP() << "crashmail is not installed";
  ScratchDir work;
  std::map<std::string, int> expected;  // every text the peer stores, as it stores it
  {
    PeerTosser reference(work.pathOf("reference"), "2:251/3");
    work.write("00000001.pkt", PacketOfLetters(reference));
    const TossedPacket tossed = reference.toss(work.pathOf("00000001.pkt"));
    ASSERT_TRUE(tossed.accepted()) << tossed.log;
    for (const PeerMessage& copy : tossed.copies) expected[copy.text] = 0;
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kLetters));
  }
  int half = 0, twice = 0, lost = 0;
  std::string duringRuns;  // how many each run beside the toss packed
  // The run starts this long after the toss, so it meets the import at
  // different stages.
  for (const char* delay : {"0", "0.002", "0.01", "0.03", "0.06"}) {
    SCOPED_TRACE(std::string("run started after ") + delay + " s");
    ScratchDir dir;
    PeerTosser peer(dir.pathOf("peer"), "2:251/3");
    // The LOCALAREA copies keep the packet's attribute word: no Sent bit.
    WriteConfig(dir, "netship.cfg",
                NodeConfig({"NOROUTE:"}, {.netmail = "peer\\local", .net = 251, .node = 3, .fileManager = ""}));
    dir.makeDir("OUT");
    const std::string toss = peer.tossCommand(work.pathOf("00000001.pkt"), "00000001.pkt");
    RunShell("cd '" + dir.path() + "' && { " + toss + " & sleep " + delay + "; " + NETSHIP_BINARY + " >/dev/null; wait; }");
    duringRuns += " " + std::to_string(dir.list("OUT").size());
    RunProgram(dir.path(), "");

    std::map<std::string, int> packed = expected;
    for (const std::string& name : dir.list("OUT")) {
      const ParsedPacket packet = ParsePacket(dir.read("OUT/" + name));
      ASSERT_TRUE(packet.sound()) << name;
      ASSERT_EQ(packet.messages.size(), 1u) << name;
      const auto found = packed.find(packet.messages[0].text);
      if (found == packed.end()) {
        ++half;
        ADD_FAILURE() << name << " holds a message cut short, " << packet.messages[0].text.size() << " bytes";
        continue;
      }
      ++found->second;
    }
    for (const auto& [text, count] : packed) {
      if (count == 0) ++lost;
      if (count > 1) ++twice;
    }
    EXPECT_TRUE(dir.list("peer/local").empty()) << "the run after the toss packs what was left";
  }
  EXPECT_EQ(half, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(lost, 0);
  std::printf("[ real writer ] crashmail importing %d messages during a run, 5 rounds (packed during the toss:%s): "
              "%d half, %d twice, %d lost\n", kLetters, duringRuns.c_str(), half, twice, lost);
}
