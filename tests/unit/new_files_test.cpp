// What a run makes: packets, bundle copies, the log, flow files and zone
// directories carry no permission for others whatever the umask, and a run
// as root leaves nothing that the owner of the mail directories cannot write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/mail_system.h"
#include "support/test_support.h"

namespace {

struct Made {
  std::string path;
  struct stat info {};
};

// Every file and directory the run made: what OUT, the mailer's outbound
// (its zone directory too) and the log's directory hold that was not there.
std::vector<Made> MadeByTheRun(const ScratchDir& dir) {
  std::vector<Made> made;
  for (const std::string folder : {"OUT", "outb", "outb.003", "."}) {
    if (!dir.exists(folder)) continue;
    for (const std::string& name : dir.list(folder)) {
      const std::string path = folder + "/" + name;
      if (folder == "." && name != "NETSHIP.LOG" && name != "outb.003") continue;
      Made one{path};
      ::lstat(dir.pathOf(path).c_str(), &one.info);
      made.push_back(one);
    }
  }
  return made;
}

// A robot message, a bundle and a routed message for another zone, listed
// for the mailer in its own zone directory.
void WriteNode(const ScratchDir& dir) {
  WriteMailSystem(dir, {MailKind::Robot, MailKind::Bundle});
  AddSettings(dir, {"BINKLEY: outb"});
  dir.makeDir("outb");
}

}  // namespace

TEST(NewFiles, NothingForOthersWhateverTheUmask) {
  for (const char* umask : {"022", "000"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    ScratchDir dir;
    WriteNode(dir);
    ASSERT_EQ(RunShell("cd '" + dir.path() + "' && umask " + umask + " && '" NETSHIP_BINARY "'").exitCode, 3);
    // The uplink in another zone: its flow file in a directory of its own.
    WriteMailSystem(dir, {MailKind::Robot});
    AddSettings(dir, {"BINKLEY: outb", "DEST: 3:250/0"});
    // The first run's packet and bundle copy are listed for this uplink too.
    ASSERT_EQ(RunShell("cd '" + dir.path() + "' && umask " + umask + " && '" NETSHIP_BINARY "'").exitCode, 3);

    const std::vector<Made> made = MadeByTheRun(dir);
    ASSERT_EQ(made.size(), 7u);  // 2 packets, a bundle copy, 2 flow files, the zone directory, the log
    for (const Made& one : made) EXPECT_EQ(one.info.st_mode & 07, 0u) << one.path;
  }
}

TEST(NewFiles, ARunAsRootLeavesThemToTheOwnerOfTheirDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kOwner = 65534;
  constexpr gid_t kGroup = 65534;
  // Each directory files are made in has a group of its own, so that no
  // file takes another directory's: OUT (packets, the bundle copy), the
  // log's directory, the mailer's directories.
  struct Owning {
    const char* folder;
    gid_t group;
  };
  const Owning kGroups[] = {{".", 65530}, {"OUT", 65532}, {"outb", 65528}, {"outb.003", kGroup}};
  ScratchDir dir;
  WriteNode(dir);
  AddSettings(dir, {"DEST: 3:250/0"});
  // A flow file the mailer made keeps its owner.
  dir.makeDir("outb.003");
  dir.write("outb.003/00fa0000.flo", "");
  std::string chown = "chown -R " + std::to_string(kOwner) + ":" + std::to_string(kGroup) + " '" + dir.path() +
                      "' && chown 0:0 '" + dir.pathOf("outb.003/00fa0000.flo") + "'";
  for (const Owning& owning : kGroups) {
    chown += " && chgrp " + std::to_string(owning.group) + " '" + dir.pathOf(owning.folder) + "'";
  }
  ASSERT_EQ(RunShell(chown + " && cd '" + dir.path() + "' && '" + NETSHIP_BINARY + "'").exitCode, 3);
  std::size_t inOut = 0;
  for (const Made& one : MadeByTheRun(dir)) {
    const bool mailers = one.path == "outb.003/00fa0000.flo";
    // The zone directory was there before the run and keeps its group.
    const std::string folder = one.path == "./outb.003" ? "outb.003" : one.path.substr(0, one.path.rfind('/'));
    const Owning* owning = std::find_if(std::begin(kGroups), std::end(kGroups),
                                        [&](const Owning& each) { return folder == each.folder; });
    ASSERT_NE(owning, std::end(kGroups)) << one.path;
    if (folder == "OUT") ++inOut;
    EXPECT_EQ(one.info.st_uid, mailers ? 0u : kOwner) << one.path;
    EXPECT_EQ(one.info.st_gid, mailers ? 0u : owning->group) << one.path;
  }
  EXPECT_GE(inOut, 2u);  // the packet and the bundle copy: more than one made in a directory
  // The node's own user goes on where root left off, once the mailer has
  // sent what its flow file listed.
  WriteMailSystem(dir, {MailKind::Routed});
  AddSettings(dir, {"BINKLEY: outb", "DEST: 3:250/0"});
  ::unlink(dir.pathOf("outb.003/00fa0000.flo").c_str());
  RunShell("chown -R " + std::to_string(kOwner) + ":" + std::to_string(kGroup) + " '" + dir.pathOf("NETMAIL") + "'");
  const ProcessResult asOwner =
      RunShell("cd '" + dir.path() + "' && setpriv --reuid=" + std::to_string(kOwner) + " --regid=" +
               std::to_string(kGroup) + " --clear-groups '" + NETSHIP_BINARY + "'");
  EXPECT_EQ(asOwner.exitCode, 3) << asOwner.output;
  EXPECT_TRUE(dir.exists("outb.003/00fa0000.flo"));
}
