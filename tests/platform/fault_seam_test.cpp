// The fault seam: the chosen call failed, a second actor acting just before
// it, both armed in-process and from the environment.
#include "platform/platform_fixture.h"

TEST_F(PlatformTest, TheSeamFailsTheChosenCall) {
  const std::string root = Dos(dir.path());
  platform::InjectFault(platform::FileOp::Open, 2, ENOSPC);
  platform::InjectFault(platform::FileOp::Open, 1, EACCES, "c.txt");  // only calls on this path count
  platform::File f;
  EXPECT_TRUE(platform::Open(f, root + "\\a.txt", platform::OpenMode::Append));
  EXPECT_FALSE(platform::Open(f, root + "\\b.txt", platform::OpenMode::Append));
  EXPECT_FALSE(f.isOpen());
  EXPECT_TRUE(platform::Open(f, root + "\\a.txt", platform::OpenMode::Append));
  EXPECT_FALSE(platform::Open(f, root + "\\c.txt", platform::OpenMode::Append));
  EXPECT_TRUE(platform::Open(f, root + "\\c.txt", platform::OpenMode::Append));
  platform::Close(f);
  EXPECT_EQ(TakeReportedCodes(), (std::vector<int>{61, 70}));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "c.txt"}));  // the failed calls reached nothing
}

// The second actor acts just before the chosen call reaches the system:
// what it changed is what that call meets.
TEST_F(PlatformTest, TheSecondActorActsBeforeTheChosenCall) {
  const std::string root = Dos(dir.path());
  dir.write("a.txt", "first");
  platform::ActAtOperation(platform::FileOp::Open, 2, [&] { dir.write("a.txt", "second"); }, "a.txt");
  std::string seen;
  for (int k = 0; k < 2; ++k) {
    platform::File f;
    ASSERT_TRUE(platform::Open(f, root + "\\a.txt", platform::OpenMode::ReadOnly));
    char buffer[16] = {};
    const auto n = platform::Read(f, buffer, sizeof buffer);
    seen += std::string(buffer, n.value_or(0)) + " ";
    platform::Close(f);
  }
  EXPECT_EQ(seen, "first second ");
}

TEST(PlatformRun, TheSecondActorArmedFromTheEnvironment) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {});
  const auto acted = RunProgram(dir.path(), "", {.fakeTime = "", .faults = "", .actions = "open:1:NETSHIP.LOG echo x > ACTED"});
  EXPECT_EQ(acted.exitCode, 0) << acted.output;
  EXPECT_TRUE(dir.exists("ACTED"));
  const auto unreadable = RunProgram(dir.path(), "", {.fakeTime = "", .faults = "", .actions = "sometimes ls"});
  EXPECT_EQ(unreadable.exitCode, 99);
}

TEST(PlatformRun, TheSeamArmedFromTheEnvironment) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {});
  const auto run = RunProgram(dir.path(), "", {.fakeTime = "", .faults = "open:1:EACCES:NETSHIP.LOG", .actions = {}});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.output.find("Error Detected =  70  in Main Module"), std::string::npos) << run.output;
  EXPECT_FALSE(dir.exists("NETSHIP.LOG"));
}
