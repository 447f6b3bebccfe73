// The Debian package as a sysop installs it: built with Debian's tools
// (make deb, in a copy of the sources), lintian without errors, unpacked
// into a scratch root, and the installed program run on the installed
// example configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/message_builder.h"
#include "support/test_support.h"

namespace {

bool HaveDebianTools() {
  return RunShell("command -v dpkg-buildpackage && command -v dh && command -v lintian && command -v fakeroot")
             .exitCode == 0;
}

}  // namespace

TEST(DebianPackage, BuildsInstallsAndRunsOnItsExample) {
  if (!HaveDebianTools()) GTEST_SKIP() << "the Debian build tools are missing: make deps installs them";
  ScratchDir dir;
  const ProcessResult build = RunShell("make -C '" NETSHIP_SOURCE_DIR "' deb DEB_DIR='" + dir.pathOf("deb") + "'");
  ASSERT_EQ(build.exitCode, 0) << build.output.substr(build.output.size() > 4000 ? build.output.size() - 4000 : 0);
  EXPECT_EQ(build.output.find("\nE: "), std::string::npos) << "lintian errors";

  const std::string deb = dir.pathOf("deb/netship_1.56-1_amd64.deb");
  ASSERT_EQ(RunShell("dpkg -x '" + deb + "' '" + dir.pathOf("root") + "' && dpkg -e '" + deb + "' '" +
                     dir.pathOf("control") + "'")
                .exitCode,
            0);
  for (const char* file : {"usr/bin/netship", "usr/share/man/man1/netship.1.gz",
                           "usr/share/doc/netship/examples/netship.cfg", "lib/systemd/system/netship.service",
                           "lib/systemd/system/netship.timer", "etc/logrotate.d/netship"}) {
    EXPECT_TRUE(dir.exists("root/" + std::string(file))) << file;
  }
  // A oneshot run as binkd's user, whose exit codes 1-3 are success; the
  // timer is left for the sysop to enable.
  const std::string service = dir.read("root/lib/systemd/system/netship.service");
  for (const char* line : {"\nType=oneshot\n", "\nSuccessExitStatus=1 2 3\n", "\nUser=ftn\n", "\nGroup=ftn\n"}) {
    EXPECT_NE(service.find(line), std::string::npos) << line;
  }
  // was-enabled is true for a new install; only the guard of a unit that
  // was installed before keeps a new install from enabling the timer.
  const std::string postinst = dir.read("control/postinst");
  EXPECT_EQ(postinst.find("deb-systemd-invoke"), std::string::npos) << "started on install";
  const size_t guard = postinst.find("if deb-systemd-helper debian-installed 'netship.timer'; then");
  const size_t enable = postinst.find("deb-systemd-helper enable 'netship.timer'");
  EXPECT_TRUE(enable == std::string::npos || (guard != std::string::npos && guard < enable)) << postinst;
  EXPECT_NE(dir.read("root/etc/logrotate.d/netship").find("/var/log/fido/netship.log {"), std::string::npos);

  // The example, its absolute paths moved under the scratch root: clean for
  // --check, and a run packs robot mail and starts the log it names.
  const std::string example = dir.read("root/usr/share/doc/netship/examples/netship.cfg");
  dir.write("node.cfg", std::regex_replace(example, std::regex("/var/"), dir.pathOf("root/var/")));
  for (const char* sub : {"spool/ftn/netmail", "spool/ftn/netship", "spool/ftn/packets", "spool/ftn/outb", "log/fido"}) {
    dir.makeDir("root/var/" + std::string(sub));
  }
  dir.write("root/var/spool/ftn/netmail/1.msg", StoredMessageBytes(TestMessage{}));
  const std::string program = dir.pathOf("root/usr/bin/netship");
  const ProcessResult check = RunShell("cd '" + dir.path() + "' && '" + program + "' --check node.cfg");
  EXPECT_EQ(check.output, "NODE.CFG: no problems found\n");
  EXPECT_EQ(check.exitCode, 0);
  const ProcessResult run = RunShell("cd '" + dir.path() + "' && '" + program + "' node.cfg");
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_EQ(dir.list("root/var/spool/ftn/netmail"), std::vector<std::string>{});
  const auto packets = dir.list("root/var/spool/ftn/netship");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(std::regex_match(packets[0], std::regex("NS[0-9]{6}\\.PKT"))) << packets[0];
  EXPECT_EQ(dir.read("root/var/spool/ftn/outb/00fa0000.flo"),
            "^" + std::filesystem::canonical(dir.pathOf("root/var/spool/ftn/netship")).string() + "/" + packets[0] + "\n");
  EXPECT_EQ(dir.list("root/var/log/fido"), std::vector<std::string>{"netship.log"});
}
