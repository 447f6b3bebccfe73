// A group's closes made at once, whichever way the system offers: each file
// closed once, a close the seam fails told as it is queued, a close the
// system fails told where its caller asks.
#include "platform/platform_fixture.h"

TEST_F(PlatformTest, ClosesMadeSideBySideAreEachMadeAndToldInTheirPlace) {
  for (const platform::SideBySide way :
       {platform::SideBySide::Best, platform::SideBySide::Threads, platform::SideBySide::InTurn}) {
    SCOPED_TRACE(static_cast<int>(way));
    platform::SetSideBySide(way);
    // The way set up first (a ring takes a descriptor of its own), so that
    // no number freed below is given again before it is looked at.
    {
      platform::QueuedCloses warmUp;
      for (int n = 0; n < 2; ++n) {
        platform::File file;
        dir.write("w", "bytes");
        ASSERT_TRUE(platform::OpenStoredHostFile(file, dir.pathOf("w"), platform::OpenMode::ReadOnly));
        platform::QueueClose(warmUp, file, false);
      }
      platform::MakeQueuedCloses(warmUp);
    }
    constexpr int kFiles = 40;
    std::vector<platform::File> files(kFiles);
    std::vector<int> fds;
    for (int n = 0; n < kFiles; ++n) {
      const std::string name = "f" + std::to_string(n);
      dir.write(name, "bytes");
      ASSERT_TRUE(platform::OpenStoredHostFile(files[n], dir.pathOf(name), platform::OpenMode::ReadWrite));
      fds.push_back(files[n].fd);
      // Every other one deleted first, as a group's messages are.
      if (n % 2 == 0) {
        ASSERT_TRUE(platform::DeleteHostFile(dir.pathOf(name)));
      }
    }
    platform::InjectFault(platform::FileOp::Close, 5, EIO);
    platform::QueuedCloses closes;
    std::vector<std::size_t> queued;
    for (int n = 0; n < kFiles; ++n) queued.push_back(platform::QueueClose(closes, files[n], n % 2 == 0));
    EXPECT_EQ(TakeReportedCodes(), std::vector<int>{platform::ErrorCodeForErrno(EIO)});
    // One closed behind the queue's back: the system refuses its close.
    ::close(fds[7]);
    platform::MakeQueuedCloses(closes);
    for (int n = 0; n < kFiles; ++n) {
      EXPECT_FALSE(files[n].isOpen()) << n;
      EXPECT_EQ(::fcntl(fds[n], F_GETFD), -1) << n;
      EXPECT_EQ(platform::CloseFailed(closes, queued[n]), n == 7) << n;
    }
    EXPECT_FALSE(platform::CloseMade(closes, queued[7]));
    EXPECT_EQ(TakeReportedCodes(), std::vector<int>{platform::ErrorCodeForErrno(EBADF)});
    platform::ClearFaults();
  }
  platform::SetSideBySide(platform::SideBySide::Best);
}
