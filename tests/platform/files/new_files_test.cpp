// What a run makes: packets, bundle copies, the log, flow files and zone
// directories carry no permission for others whatever the umask. Whose they
// are after a run as root: root_identity_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
