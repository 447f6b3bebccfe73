// DOS paths found case-insensitively in the directories a run holds, and
// their listings kept in step with every change.
#include "platform/platform_fixture.h"

TEST_F(PlatformTest, DosPathsFindHostNamesIgnoringCase) {
  dir.write("NetMail/abc.msg", "");
  dir.write("Case/REPORT.TXT", "");
  dir.write("Case/Report.TXT", "");
  dir.write("Case/report.txt", "");
  const std::string root = dir.path();
  struct Case {
    std::string dosPath;
    std::string hostPath;
  };
  const Case cases[] = {
      {"C:" + Dos(root) + "\\NETMAIL\\ABC.MSG", root + "/NetMail/abc.msg"},
      {"c:" + root + "/netmail\\Abc.Msg", root + "/NetMail/abc.msg"},
      {Dos(root) + "\\CASE\\report.txt", root + "/Case/report.txt"},  // an exact match wins
      {Dos(root) + "\\case\\Report.TXT", root + "/Case/Report.TXT"},
      {Dos(root) + "\\case\\REPORT.txt", root + "/Case/REPORT.TXT"},  // else the first in byte order
      {Dos(root) + "\\netmail\\New.Pkt", root + "/NetMail/New.Pkt"},  // a new name as written
      {Dos(root) + "\\NoDir\\Sub\\x.Y", root + "/NoDir/Sub/x.Y"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::HostPath(c.dosPath), c.hostPath) << c.dosPath;

  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  EXPECT_EQ(platform::HostPath("NETMAIL\\ABC.MSG"), "NetMail/abc.msg");
  // A drive letter says the path starts at the root, also once the same
  // directory text was held as a relative one (found by the path fuzzer).
  EXPECT_EQ(platform::HostPath("C:NETMAIL\\ABC.MSG"), "/NETMAIL/ABC.MSG");
  std::filesystem::current_path(previous);
}

// Another program may add a name at any moment, also within the time
// stamp granularity of the directory (held still here): it is found at once.
TEST_F(PlatformTest, NamesAddedByOthersAreFound) {
  namespace fs = std::filesystem;
  const auto stamp = fs::last_write_time(dir.path());
  const std::string dosPath = Dos(dir.path()) + "\\LATE.MSG";
  ASSERT_EQ(platform::HostPath(dosPath), dir.path() + "/LATE.MSG");
  dir.write("late.msg", "");
  fs::last_write_time(dir.path(), stamp);
  EXPECT_EQ(platform::HostPath(dosPath), dir.pathOf("late.msg"));
}

// The listing of a directory the run holds stays in step with every change,
// ours and another program's, also while the directory's time stamp is held
// still: names added, removed and renamed are found or missed at once.
TEST_F(PlatformTest, HeldListingsFollowEveryChange) {
  namespace fs = std::filesystem;
  dir.write("Out/old.pkt", "");
  const std::string out = Dos(dir.pathOf("Out"));
  const auto stamp = fs::last_write_time(dir.pathOf("Out"));
  ASSERT_EQ(platform::HostPathForNewFile(out + "\\OLD.PKT"), dir.pathOf("Out/old.pkt"));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string dosName;
    std::string hostName;
  };
  const Case cases[] = {
      {"added by another", [&] { dir.write("Out/new.pkt", ""); }, "NEW.PKT", "new.pkt"},
      {"removed by another", [&] { fs::remove(dir.pathOf("Out/old.pkt")); }, "OLD.PKT", "OLD.PKT"},
      {"renamed by another", [&] { fs::rename(dir.pathOf("Out/new.pkt"), dir.pathOf("Out/Moved.Pkt")); }, "MOVED.PKT",
       "Moved.Pkt"},
      {"the old name of a rename", [] {}, "NEW.PKT", "NEW.PKT"},
      {"a twin in other case", [&] { dir.write("Out/MOVED.PKT", ""); }, "moved.pkt", "MOVED.PKT"},
      {"created by us",
       [&] {
         platform::File f;
         platform::Open(f, out + "\\ours.pkt", platform::OpenMode::Truncate);
       },
       "OURS.PKT", "ours.pkt"},
      {"deleted by us", [&] { platform::DeleteHostFile(platform::HostPath(out + "\\OURS.PKT")); }, "OURS.PKT", "OURS.PKT"},
  };
  for (const Case& c : cases) {
    c.change();
    fs::last_write_time(dir.pathOf("Out"), stamp);
    EXPECT_EQ(platform::HostPathForNewFile(out + "\\" + c.dosName), dir.pathOf("Out/" + c.hostName)) << c.what;
  }
  EXPECT_EQ(TakeReportedCodes(), std::vector<int>{});
}

// A listing held still for a series of names of our own: brought up to date
// at the start, so that what another program did before is in it; kept by
// our own changes alone meanwhile, another program's learned once it
// follows the watch again; and an exact name another program took meanwhile
// still refused by the rename.
TEST_F(PlatformTest, AListingHeldStillKeepsOurOwnChanges) {
  using platform::CreateResult;
  dir.write("Out/old.pkt", "");
  const std::string out = Dos(dir.pathOf("Out")) + "\\";
  const auto found = [&](const std::string& dosName) { return platform::HostPathForNewFile(out + dosName); };
  const auto name = [&](const std::string& dosName) {
    platform::File f;
    if (platform::CreateUnderWorkingName(f, out + dosName) != CreateResult::Created) return CreateResult::Failed;
    return platform::GiveFinalName(f, out + dosName);
  };
  ASSERT_EQ(found("OLD.PKT"), dir.pathOf("Out/old.pkt"));
  dir.write("Out/before.pkt", "");

  platform::HoldListingStill(out);
  EXPECT_EQ(found("BEFORE.PKT"), dir.pathOf("Out/before.pkt"));
  EXPECT_EQ(name("ours.pkt"), CreateResult::Created);
  EXPECT_EQ(found("OURS.PKT"), dir.pathOf("Out/ours.pkt"));
  EXPECT_TRUE(platform::DeleteHostFile(dir.pathOf("Out/old.pkt")));
  EXPECT_EQ(found("OLD.PKT"), dir.pathOf("Out/OLD.PKT"));
  dir.write("Out/Late.Pkt", "");
  dir.write("Out/TAKEN.PKT", "");
  EXPECT_EQ(found("LATE.PKT"), dir.pathOf("Out/LATE.PKT"));  // the watch is not read meanwhile
  EXPECT_EQ(name("TAKEN.PKT"), CreateResult::NameTaken);
  EXPECT_EQ(dir.read("Out/TAKEN.PKT"), "");

  platform::LetListingsFollowTheWatch();
  EXPECT_EQ(found("LATE.PKT"), dir.pathOf("Out/Late.Pkt"));
  EXPECT_EQ(found("OURS.PKT"), dir.pathOf("Out/ours.pkt"));
  EXPECT_EQ(found("OLD.PKT"), dir.pathOf("Out/OLD.PKT"));
  EXPECT_EQ(found("taken.pkt"), dir.pathOf("Out/TAKEN.PKT"));
  const std::vector<std::string> left = dir.list("Out");
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{"Late.Pkt", "TAKEN.PKT", "before.pkt", "ours.pkt"}));
  EXPECT_EQ(TakeReportedCodes(), std::vector<int>{});
}
