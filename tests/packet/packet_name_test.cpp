// The run's packet names: the seed from the start time, the advance of the
// four-digit counter, and the report line of every new name.
#include <gtest/gtest.h>

#include "packet/packet_name.h"
#include "support/scratch_log_fixture.h"

namespace {

class PacketNameTest : public ScratchLogTest {
 protected:
  void TearDown() override {
    ScratchLogTest::TearDown();
    packetName.clear();
  }
};

TEST_F(PacketNameTest, SeedAndTheFirstTwoPackets) {
  struct Case {
    SecondsSince1980 startTime;
    const char *seed, *first, *second;
  };
  const Case cases[] = {
      {550756800, "NS756800.PKT", "NS756801.PKT", "NS756802.PKT"},
      {1000000, "NS000000.PKT", "NS000001.PKT", "NS000002.PKT"},
      {123456, "NS123456.PKT", "NS123457.PKT", "NS123458.PKT"},
      {2145916799, "NS916799.PKT", "NS916800.PKT", "NS916801.PKT"},
      // Short seeds: the first advance reads what stands at characters 5 to 8.
      {12345, "NS12345.PKT", "NS120346.PKT", "NS120347.PKT"},
      {1234, "NS1234.PKT", "NS120035.PKT", "NS120036.PKT"},
      {45, "NS45.PKT", "NS450001.PKT", "NS450002.PKT"},
      // One digit is written with a leading zero, so the counter has its room.
      {5, "NS05.PKT", "NS050001.PKT", "NS050002.PKT"},
      {0, "NS00.PKT", "NS000001.PKT", "NS000002.PKT"},
  };
  for (const Case& c : cases) {
    SeedPacketName(c.startTime);
    EXPECT_EQ(packetName, c.seed) << c.startTime;
    NextPacketName();
    EXPECT_EQ(packetName, c.first) << c.startTime;
    NextPacketName();
    EXPECT_EQ(packetName, c.second) << c.startTime;
  }
}

TEST_F(PacketNameTest, CounterCarries) {
  struct Case {
    const char *before, *after;
  };
  for (const Case& c : {Case{"NS120099.PKT", "NS120100.PKT"}, Case{"NS120999.PKT", "NS121000.PKT"},
                        Case{"NS128999.PKT", "NS129000.PKT"},
                        // Ten thousand would not fit: the counter wraps and the name keeps its form.
                        Case{"NS129999.PKT", "NS120000.PKT"}}) {
    packetName = c.before;
    NextPacketName();
    EXPECT_EQ(packetName, c.after) << c.before;
  }
}

TEST_F(PacketNameTest, EveryNewNameIsReportedOnScreenAndLog) {
  SeedPacketName(550756800);
  EXPECT_TRUE(Log().empty());  // the seed is never a file name and is not reported

  NextPacketName();
  settings.outboundDir = "C:\\FIDO\\OUT\\";
  NextPacketName();

  EXPECT_EQ(Log(), (std::vector<std::string>{"New PKT Filename is -> NS756801.PKT",
                                             "New PKT Filename is -> C:\\FIDO\\OUT\\NS756802.PKT"}));
  EXPECT_EQ(RowText(1).substr(0, 35), "New PKT Filename is -> NS756801.PKT");
  EXPECT_EQ(RowText(2).substr(0, 47), "New PKT Filename is -> C:\\FIDO\\OUT\\NS756802.PKT");
}

}  // namespace
