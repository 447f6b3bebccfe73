// The Debian package as a sysop installs it: built with Debian's tools
// (make deb, in a copy of the sources), lintian without errors, unpacked
// into a scratch root, and the installed program run on the installed
// example configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "support/live_debian.h"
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
  // The configuration is the package's own, for nobody but ftn's group.
  EXPECT_EQ(RunShell("stat -c %a '" + dir.pathOf("root/etc/netship/netship.cfg") + "'").output, "640\n");
  EXPECT_EQ(dir.read("root/etc/netship/netship.cfg"), dir.read("root/usr/share/doc/netship/examples/netship.cfg"));
  EXPECT_NE(dir.read("control/conffiles").find("/etc/netship/netship.cfg\n"), std::string::npos);
  for (const char* file : {"usr/bin/netship", "usr/share/man/man1/netship.1.gz",
                           "usr/share/doc/netship/examples/netship.cfg", "lib/systemd/system/netship.service",
                           "lib/systemd/system/netship.timer", "etc/logrotate.d/netship"}) {
    EXPECT_TRUE(dir.exists("root/" + std::string(file))) << file;
  }
  // A oneshot run as binkd's user, for which a stop by a signal and what
  // another program held are no failure; the timer is left for the sysop to
  // enable.
  const std::string service = dir.read("root/lib/systemd/system/netship.service");
  for (const char* line : {"\nType=oneshot\n", "\nSuccessExitStatus=75 129 130 143\n", "\nUser=ftn\n", "\nGroup=ftn\n"}) {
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

  // The example, its absolute paths moved under the scratch root: --check
  // finds only the example's addresses, and a run packs robot mail and
  // starts the log it names.
  const std::string example = dir.read("root/usr/share/doc/netship/examples/netship.cfg");
  dir.write("node.cfg", std::regex_replace(example, std::regex("/var/"), dir.pathOf("root/var/")));
  for (const char* sub : {"spool/ftn/netmail", "spool/ftn/netship", "spool/ftn/packets", "spool/ftn/outb", "log/fido"}) {
    dir.makeDir("root/var/" + std::string(sub));
  }
  dir.write("root/var/spool/ftn/netmail/1.msg", StoredMessageBytes(TestMessage{}));
  const std::string program = dir.pathOf("root/usr/bin/netship");
  const ProcessResult check = RunShell("cd '" + dir.path() + "' && '" + program + "' --check node.cfg");
  // As root, whose identity a run takes: the scratch root's, root's own.
  const std::string identity = ::geteuid() == 0 ? "node.cfg: a run as root stays root: OUTBOUND " +
                                                      dir.pathOf("root/var/spool/ftn/netship") + " belongs to root\n"
                                                : "";
  EXPECT_EQ(check.output,
            identity +
                "node.cfg:25: NODE: 2:250/1 under DEST: 2:250/0 are the example's addresses: give your node's and "
                "your uplink's (ZONE:, NET:, NODE:, DEST:)\n");
  EXPECT_EQ(check.exitCode, 1);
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

namespace {

// The whole system is shared with other tests and helpers: one at a time.
class SystemLock {
 public:
  SystemLock() : fd_(::open("/tmp/netship-system.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~SystemLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SystemLock(const SystemLock&) = delete;
  SystemLock& operator=(const SystemLock&) = delete;

 private:
  int fd_;
};

std::optional<double> Exposure(const std::string& unitPath) {
  const ProcessResult analysed = RunShell("systemd-analyze security --offline=yes '" + unitPath + "'");
  std::smatch level;
  if (!std::regex_search(analysed.output, level, std::regex("Overall exposure level for [^:]+: ([0-9.]+)"))) {
    return std::nullopt;
  }
  return std::stod(level[1]);
}

std::string Owner(const std::string& path) { return RunShell("stat -c %U:%G:%a '" + path + "'").output; }

// Whatever a test step leaves, the system is put back as it was: the
// package purged, its configuration and the directories it made gone.
class SystemRestored {
 public:
  SystemRestored() {
    for (const char* dir : kMade) existed_.push_back(std::filesystem::exists(dir));
  }
  ~SystemRestored() {
    RunShell("dpkg -P netship >/dev/null 2>&1");
    std::error_code ignored;
    std::filesystem::remove_all("/etc/netship", ignored);
    for (std::size_t i = 0; i < std::size(kMade); ++i) {
      if (!existed_[i]) std::filesystem::remove_all(kMade[i], ignored);
    }
  }
  SystemRestored(const SystemRestored&) = delete;
  SystemRestored& operator=(const SystemRestored&) = delete;

 private:
  static constexpr const char* kMade[] = {"/var/log/fido", "/var/spool/ftn/netmail", "/var/spool/ftn/netship",
                                          "/var/spool/ftn/packets", "/var/spool/ftn/outb"};
  std::vector<bool> existed_;
};

}  // namespace

// As a sysop on a Debian with binkd: install, the README's recipe line by
// line, a run by hand as root and then the service's run, remove, purge.
TEST(DebianPackage, InstallsSetsItselfUpAndGoesAwayCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "installs a package: needs root";
  if (!HaveDebianTools() || RunShell("command -v dpkg && command -v systemctl && command -v systemd-analyze").exitCode != 0 ||
      RunShell("getent passwd ftn").exitCode != 0) {
    GTEST_SKIP() << "dpkg, systemd's tools or binkd's user ftn are missing";
  }
  const SystemLock lock;
  if (RunShell("dpkg-query -W -f='${Status}' netship 2>/dev/null | grep -q 'ok installed'").exitCode == 0 ||
      std::filesystem::exists("/etc/netship")) {
    GTEST_SKIP() << "netship is installed or configured on this system already";
  }
  const SystemRestored restored;
  ScratchDir dir;
  const ProcessResult build = RunShell("make -C '" NETSHIP_SOURCE_DIR "' deb DEB_DIR='" + dir.pathOf("deb") + "'");
  ASSERT_EQ(build.exitCode, 0) << build.output.substr(build.output.size() > 4000 ? build.output.size() - 4000 : 0);
  const bool systemdRuns = RunShell("test -d /run/systemd/system").exitCode == 0;

  const std::vector<std::string> recipe = ReadmeRecipe();
  ASSERT_EQ(recipe.size(), 4u);
  dir.write("bin/editor", kSysopEditor);
  ::chmod(dir.pathOf("bin/editor").c_str(), 0755);
  for (std::string line : recipe) {
    SCOPED_TRACE(line);
    // Without systemd as PID 1 the timer can be enabled, not started.
    if (!systemdRuns && line.find(" --now") != std::string::npos) line.erase(line.find(" --now"), 6);
    const ProcessResult step =
        RunShell("cd '" + dir.pathOf("deb") + "' && PATH='" + dir.pathOf("bin") + "':$PATH && " + line);
    EXPECT_EQ(step.exitCode, 0) << step.output;
    if (line.find("--check") != std::string::npos) {
      EXPECT_EQ(step.output, "/etc/netship/netship.cfg: no problems found\n");
    }
  }
  // The mail and log directories are made, not unpacked: dpkg neither
  // removes them nor warns of what they hold.
  EXPECT_NE(RunShell("dpkg -S /var/log/fido /var/spool/ftn/netmail").exitCode, 0);
  for (const char* mailDir : {"/var/log/fido", "/var/spool/ftn/netmail", "/var/spool/ftn/netship",
                              "/var/spool/ftn/packets"}) {
    EXPECT_EQ(Owner(mailDir), "ftn:ftn:750\n") << mailDir;
  }
  EXPECT_EQ(Owner("/etc/netship/netship.cfg"), "root:ftn:640\n");
  EXPECT_TRUE(std::filesystem::is_symlink("/etc/systemd/system/timers.target.wants/netship.timer"));

  // Every unit verifies; the service is sandboxed better than binkd's.
  const ProcessResult verified = RunShell("systemd-analyze verify /lib/systemd/system/netship.service "
                                          "/lib/systemd/system/netship.timer /lib/systemd/system/netship.path");
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  const std::optional<double> ours = Exposure("/lib/systemd/system/netship.service");
  const std::optional<double> binkd = Exposure("/lib/systemd/system/binkd.service");
  ASSERT_TRUE(ours);
  if (binkd) {
    EXPECT_LT(*ours, *binkd);
  }

  // A test run by hand as root under umask 022, then the service's own
  // command line as ftn: the log stays the service's.
  const ProcessResult byHand = RunShell("cd /tmp && umask 022 && netship /etc/netship/netship.cfg >/dev/null");
  EXPECT_EQ(byHand.exitCode, 0) << byHand.output;
  EXPECT_EQ(Owner("/var/log/fido/netship.log"), "ftn:ftn:640\n");
  const ProcessResult service =
      RunShell("cd /var/spool/ftn && umask 0027 && runuser -u ftn -- netship --quiet --strict /etc/netship/netship.cfg");
  EXPECT_EQ(service.exitCode, 0) << service.output;
  EXPECT_EQ(service.output, "");

  // Removed: no unit left, nor its enable link; purged: no log.
  EXPECT_EQ(RunShell("dpkg -r netship").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists("/lib/systemd/system/netship.service"));
  EXPECT_FALSE(std::filesystem::is_symlink("/etc/systemd/system/timers.target.wants/netship.timer"));
  EXPECT_TRUE(std::filesystem::exists("/var/log/fido/netship.log"));
  EXPECT_EQ(RunShell("dpkg -P netship").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists("/var/log/fido"));
}
