/*
 * Runs an empty configuration in-process and checks the exit code and the log's first three lines.
 */
#include <gtest/gtest.h>

#include "output/screen.h"
#include "support/test_support.h"

TEST(Run, EmptyConfigurationGivesHeaderAndExitZero) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {});
  EXPECT_EQ(RunInProcess(dir.path(), ""), 0);
  const auto log = CrLfLines(dir.read("NETSHIP.LOG"));
  // A shorter log ends the test here, before log[2] is read out of range.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1], std::string(24, ' ') + "NetShip v1.56");
  EXPECT_EQ(log[2], std::string(76, '='));
}
