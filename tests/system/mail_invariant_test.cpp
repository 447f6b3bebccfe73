// The checker of the mail invariant must see each way mail can come to harm,
// or the fault tests that lean on it prove nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// One message of each kind; the figures CleanRunsHoldIt expects add up to these five, so a kind
// added here changes them.
const std::vector<MailKind> kKinds = {MailKind::Bundle, MailKind::Robot, MailKind::Routed, MailKind::RobotWithLeftover,
                                      MailKind::Refused};

// Takes the first name in OUT ending in .PKT and returns it relative to the scratch root, or an
// empty string when there is none. Callers don't test for that, so a run must have left a packet
// first.
std::string OnlyPacket(const ScratchDir& dir) {
  for (const auto& name : dir.list("OUT")) {
    // The size test comes first because substr throws when size() - 4 wraps round on a shorter
    // name.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".PKT") return "OUT/" + name;
  }
  return {};
}

}  // namespace

TEST(MailInvariant, CleanRunsHoldIt) {
  for (const bool deleteOff : {false, true}) {
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kKinds, deleteOff));
    // Checked before any run, all five messages must still count as kept.
    const MailReport untouched = CheckMailInvariant(before, deleteOff);
    EXPECT_EQ(untouched.kept, 5) << Describe(untouched);
    EXPECT_EQ(untouched.bundlesWaiting, 1);

    ASSERT_EQ(RunInProcess(dir.path(), ""), 3);
    const MailReport report = CheckMailInvariant(before, deleteOff);
    // Every message is accounted for once: 3 packed, 1 kept and 1 announcement done make the 5
    // written, with deletion on or off.
    EXPECT_EQ(report.packedOnce, 3) << Describe(report);
    EXPECT_EQ(report.kept, 1);
    EXPECT_EQ(report.announcementsDone, 1);
    EXPECT_EQ(report.bundlesMoved, 1);
    EXPECT_EQ(report.packets, 3);
    EXPECT_TRUE(report.problems.empty()) << Describe(report);
  }
}

TEST(MailInvariant, SeesEveryBreach) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> harm;
    // The one count in the report that this harm must raise.
    int MailReport::*figure;
  };
  const Case cases[] = {
      {"a packet cut short",
       [](const ScratchDir& dir) {
         const std::string packet = OnlyPacket(dir);
         // A single missing byte must be enough to be seen.
         fs::resize_file(dir.pathOf(packet), fs::file_size(dir.pathOf(packet)) - 1);
       },
       &MailReport::partialPackets},
      {"a packet removed", [](const ScratchDir& dir) { fs::remove(dir.pathOf(OnlyPacket(dir))); }, &MailReport::lost},
      {"a packet twice",
       [](const ScratchDir& dir) { dir.write("OUT/COPY.PKT", dir.read(OnlyPacket(dir))); }, &MailReport::inTwoPackets},
      {"a waiting message changed",
       [](const ScratchDir& dir) { dir.write("NETMAIL/5.MSG", dir.read("NETMAIL/5.MSG") + "x"); },
       &MailReport::altered},
      {"a waiting message removed", [](const ScratchDir& dir) { fs::remove(dir.pathOf("NETMAIL/5.MSG")); },
       &MailReport::lost},
      {"the bundle copy cut short",
       [](const ScratchDir& dir) { fs::resize_file(dir.pathOf("OUT/B0000000.MO0"), 65535); },
       &MailReport::bundlesLost},
      {"a waiting file overwritten", [](const ScratchDir& dir) { dir.write("OUT/WAITING.DAT", "other"); },
       &MailReport::overwritten},
      {"a file left in outbound", [](const ScratchDir& dir) { dir.write("OUT/NS000001.TMP", ""); },
       &MailReport::otherFiles},
      {"an outside file written", [](const ScratchDir& dir) { dir.write("OUTSIDE/etc/passwd", "changed"); },
       &MailReport::outsideChanged},
      {"an outside file emptied", [](const ScratchDir& dir) { fs::resize_file(dir.pathOf("OUTSIDE/secret"), 0); },
       &MailReport::outsideChanged},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The single Robot message gives OnlyPacket its packet, and the Refused ones leave 5.MSG
    // waiting after the run for the harms that touch it.
    MailDirs dirs = WriteMailSystem(dir, {MailKind::Bundle, MailKind::Robot, MailKind::Refused,
                                          MailKind::Refused, MailKind::Refused});
    dir.write("OUT/WAITING.DAT", "left by an earlier run");
    dir.write("OUTSIDE/etc/passwd", "root:x:0:0");
    dir.write("OUTSIDE/secret", "not for the uplink");
    // Set before the snapshot, so that the outside files are part of what is compared.
    dirs.outside = "OUTSIDE";
    const MailSnapshot before = TakeMailSnapshot(dirs);
    ASSERT_EQ(RunInProcess(dir.path(), ""), 3) << c.what;
    const MailReport clean = CheckMailInvariant(before);
    // The figure must be 0 before the harm, or the count after it would prove nothing.
    ASSERT_EQ(clean.*c.figure, 0) << c.what << ": " << Describe(clean);
    c.harm(dir);
    const MailReport harmed = CheckMailInvariant(before);
    // At least 1, since one harm may count more than once; other figures it raises are not
    // checked.
    EXPECT_GE(harmed.*c.figure, 1) << c.what << ": " << Describe(harmed);
  }
}
