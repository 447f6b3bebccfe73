// The Debian package under a live systemd: a minimal Debian booted with
// systemd-nspawn, binkd installed from Debian as binkd.service and a second
// binkd on the container's loopback as the uplink, and the package as the
// sysop installs it. What the units, the journal and dpkg then show is what
// a sysop sees.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "support/live_debian.h"
#include "support/test_support.h"

namespace {

using std::chrono::seconds;

#define SKIP_WITHOUT_LIVE_DEBIAN()                                        \
  do {                                                                    \
    const std::string why = WhyNoLiveDebian();                            \
    if (!why.empty()) GTEST_SKIP() << "no live systemd test: " << why;    \
  } while (false)

constexpr const char* kConfig = "/etc/netship/netship.cfg";

// A robot letter, posted as a sysop posts one.
std::string Post(const std::string& subject) {
  return "printf '+FIDOTEST\\n' | runuser -u ftn -- netship --post /etc/netship/netship.cfg --to AreaFix "
         "--to-address 2:250/0 --subject " + subject;
}

// The node after the README's recipe, with PKTPWD: and its own address, the
// timer left off so that only what a test starts runs; binkd.service as
// node 2:250/7 and its uplink 2:250/0 a second binkd on loopback, holding
// the session password.
void SetUpNode(const LiveDebian& debian) {
  debian.write("/usr/local/bin/editor", kSysopEditor, 0755);
  ProcessResult set = debian.run("cd /srv/deb && dpkg -i netship_1.56-1_amd64.deb >/dev/null && editor " +
                                 std::string(kConfig));
  ASSERT_EQ(set.exitCode, 0) << set.output;
  debian.write("/etc/binkd/binkd.cfg",
               "domain fidonet /var/spool/ftn/outb 2\naddress 2:250/7@fidonet\nsysname \"Node\"\nsysop \"Sysop\"\n"
               "location \"Loopback\"\nnodeinfo 115200,TCP,BINKP\nlog /var/log/binkd/binkd.log\nloglevel 6\n"
               "conlog 0\npid-file /run/ftn/binkd.pid\ninbound /var/spool/ftn/inb\n"
               "inbound-nonsecure /var/spool/ftn/inb\nbindaddr 127.0.0.1\niport 24554\nrescan-delay 1\n"
               "call-delay 1\nnode 2:250/0@fidonet 127.0.0.1:24555 session-password\n");
  debian.write("/srv/uplink/binkd.cfg",
               "domain fidonet /srv/uplink/outb 2\naddress 2:250/0@fidonet\nsysname \"Uplink\"\nsysop \"Sysop\"\n"
               "location \"Loopback\"\nnodeinfo 115200,TCP,BINKP\nlog /srv/uplink/binkd.log\nloglevel 6\n"
               "conlog 0\ninbound /srv/uplink/inb\ninbound-nonsecure /srv/uplink/inb\nbindaddr 127.0.0.1\n"
               "iport 24555\nnode 2:250/7@fidonet 127.0.0.1:24554 session-password\n");
  set = debian.run(
      "mkdir -p /srv/uplink/inb /srv/uplink/outb\n"
      "systemctl restart binkd.service\n"
      "systemd-run --quiet --unit=uplink /usr/sbin/binkd -s -q /srv/uplink/binkd.cfg\n");
  ASSERT_EQ(set.exitCode, 0) << set.output;
}

// What the service's runs wrote to the journal themselves, each line after
// its level, leaving out systemd's own lines: failures, then warnings, then
// the rest. A run's last lines may still wait in journald's stream when its
// unit is done: --sync returns once journald has taken in what was sent.
std::string RunLines(const LiveDebian& debian) {
  return debian
      .run("journalctl --sync\n"
           "for p in 3 4 6; do journalctl -q -u netship.service _TRANSPORT=stdout -p $p..$p -o cat | "
           "sed \"s/^/<$p>/\"; done")
      .output;
}

// Until binkd has sent what waits (it then deletes the flow file) and holds
// no busy flag.
constexpr const char* kMailerIdle =
    "timeout 60 sh -c 'while ls /var/spool/ftn/outb | grep -q \"\\.\\(flo\\|bsy\\)$\"; do sleep 0.2; done'\n";

// The packets the runs listed for the mailer, as their log names them.
std::string ListedPackets(const LiveDebian& debian) {
  return debian.run("sed -n 's|^Listed For Mailer -> /var/spool/ftn/netship/\\(NS[0-9]*\\.PKT\\).*|\\1|p' "
                    "/var/log/fido/netship.log | sort").output;
}

std::string UnitState(const LiveDebian& debian, const std::string& unit) {
  return debian.run("systemctl show -P ActiveState " + unit + "; systemctl show -P Result " + unit).output;
}

}  // namespace

// The README's recipe verbatim, the --check between warning of the
// example's addresses until the sysop has given the node's own; then the
// timer fires its first run by itself, and that run over an empty NetMail
// directory leaves no line of its own in the journal.
TEST(LiveSystemd, TheRecipeThenTheTimerFiresAQuietRun) {
  SKIP_WITHOUT_LIVE_DEBIAN();
  const LiveDebian debian(LiveDebianPackageDir());
  debian.write("/usr/local/bin/editor", kSysopEditor, 0755);
  const std::vector<std::string> recipe = ReadmeRecipe();
  ASSERT_EQ(recipe.size(), 4u);
  for (const std::string& line : recipe) {
    SCOPED_TRACE(line);
    if (line.rfind("editor ", 0) == 0) {
      const ProcessResult unedited = debian.run("runuser -u ftn -- netship --check " + std::string(kConfig));
      EXPECT_EQ(unedited.exitCode, 1);
      EXPECT_NE(unedited.output.find(std::string(kConfig) + ":25: NODE: 2:250/1 under DEST: 2:250/0 are the example's"),
                std::string::npos)
          << unedited.output;
    }
    const ProcessResult step = debian.run("cd /srv/deb && " + line);
    EXPECT_EQ(step.exitCode, 0) << step.output;
    if (line.find("--check") != std::string::npos) {
      EXPECT_EQ(step.output, std::string(kConfig) + ": no problems found\n");
    }
  }
  EXPECT_EQ(debian.run("stat -c %U:%G:%a /etc/netship/netship.cfg /var/log/fido /var/spool/ftn/netmail "
                       "/var/spool/ftn/netship /var/spool/ftn/packets")
                .output,
            "root:ftn:640\nftn:ftn:750\nftn:ftn:750\nftn:ftn:750\nftn:ftn:750\n");
  EXPECT_EQ(debian.run("systemctl is-enabled netship.timer netship.path").output, "enabled\ndisabled\n");

  // OnBootSec=2min counts from the container's start; the timer's accuracy
  // may put it a minute later.
  const ProcessResult fired =
      debian.waitUntil("test \"$(systemctl show -P Result netship.service)\" = success && "
                       "test \"$(systemctl show -P ExecMainExitTimestampMonotonic netship.service)\" -gt 0",
                       seconds(200));
  ASSERT_EQ(fired.exitCode, 0) << debian.run("systemctl status netship.timer netship.service").output;
  EXPECT_NE(debian.run("systemctl show -P LastTriggerUSecMonotonic netship.timer").output, "0\n");
  EXPECT_EQ(RunLines(debian), "");
  EXPECT_EQ(debian.run("systemctl is-failed netship.service").output, "inactive\n");
}

// A failure is a line at priority err naming its file, and fails the unit;
// so does a configuration --check faults; the next good run clears the
// unit. A systemctl stop in the middle of a run (held at the mailer's busy
// flag) is no failure.
TEST(LiveSystemd, FailuresFailTheUnitAndAStopDoesNot) {
  SKIP_WITHOUT_LIVE_DEBIAN();
  const LiveDebian debian(LiveDebianPackageDir());
  SetUpNode(debian);

  ProcessResult step = debian.run(Post("one") + " >/dev/null\n"
                                  "install -m 0600 -o root /var/spool/ftn/netmail/1.msg /var/spool/ftn/netmail/2.msg\n"
                                  "systemctl start netship.service || true");
  EXPECT_EQ(UnitState(debian, "netship.service"), "failed\nexit-code\n") << step.output;
  EXPECT_EQ(debian.run("systemctl show -P ExecMainStatus netship.service").output, "74\n");
  EXPECT_NE(RunLines(debian).find("<3>netship: /var/spool/ftn/netmail/2.msg: Permission denied\n"), std::string::npos)
      << RunLines(debian);
  EXPECT_NE(RunLines(debian).find("<6>netship: packets 1, bundles 0, listed 1, failures 1\n"), std::string::npos)
      << RunLines(debian);
  step = debian.run("rm /var/spool/ftn/netmail/2.msg && systemctl start netship.service");
  EXPECT_EQ(step.exitCode, 0) << step.output << RunLines(debian);
  EXPECT_EQ(UnitState(debian, "netship.service"), "inactive\nsuccess\n") << RunLines(debian);

  // A broken configuration, then mended: an OUTBOUND the sysop sees in
  // /tmp, which the unit's private /tmp hides.
  step = debian.run("cp /etc/netship/netship.cfg /root/good.cfg\n"
                    "install -d -o ftn -g ftn /tmp/outbound\n"
                    "sed -i 's|^OUTBOUND: .*|OUTBOUND: /tmp/outbound|' /etc/netship/netship.cfg\n"
                    "systemctl start netship.service || true");
  EXPECT_EQ(UnitState(debian, "netship.service"), "failed\nexit-code\n") << step.output;
  EXPECT_EQ(debian.run("systemctl show -P ExecMainStatus netship.service").output, "78\n");
  EXPECT_NE(RunLines(debian).find("<3>netship: configuration faulted by --check - Nothing Done\n"), std::string::npos)
      << RunLines(debian);
  EXPECT_NE(RunLines(debian).find("<3>/etc/netship/netship.cfg:13: OUTBOUND: directory \"/tmp/outbound\" does not "
                                  "exist (hidden from the service by PrivateTmp=yes in its unit"),
            std::string::npos)
      << RunLines(debian);
  step = debian.run("cp /root/good.cfg /etc/netship/netship.cfg && systemctl start netship.service");
  EXPECT_EQ(step.exitCode, 0) << step.output << RunLines(debian);
  EXPECT_EQ(UnitState(debian, "netship.service"), "inactive\nsuccess\n") << RunLines(debian);

  // binkd's busy flag held through the run's wait: the packet waits for the
  // next run, "try later", no failure.
  step = debian.run(std::string(kMailerIdle) + "runuser -u ftn -- sh -c 'echo binkd > /var/spool/ftn/outb/00fa0000.bsy'\n" +
                    Post("held") + " >/dev/null\nsystemctl start netship.service\n");
  EXPECT_EQ(step.exitCode, 0) << step.output << RunLines(debian);
  EXPECT_EQ(UnitState(debian, "netship.service"), "inactive\nsuccess\n") << RunLines(debian);
  EXPECT_TRUE(std::regex_search(RunLines(debian), std::regex("<4>netship: /var/spool/ftn/netship/NS[0-9]{6}\\.PKT: "
                                                             "Mailer Busy, Not Listed\n")))
      << RunLines(debian);

  // Stopped while it waits for the flag still held, for the packet the run
  // before left (its own flag stands under a working name meanwhile): that
  // packet waits unlisted, the new letter for a later run.
  step = debian.run(Post("two") +
                    " >/dev/null\nsystemctl start --no-block netship.service\n"
                    "timeout 60 sh -c 'until ls -A /var/spool/ftn/outb | grep -q \"^\\.netship-.*\\.tmp$\"; do "
                    "sleep 0.1; done'\n"
                    "systemctl stop netship.service\n");
  EXPECT_EQ(step.exitCode, 0) << step.output << RunLines(debian);
  EXPECT_EQ(UnitState(debian, "netship.service"), "inactive\nsuccess\n") << RunLines(debian);
  EXPECT_NE(RunLines(debian).find("<4>netship: Stopped By Signal 15 - Messages Left Wait For A Later Run\n"),
            std::string::npos)
      << RunLines(debian);
}

// With the path unit on, a letter posted while a run is held at binkd's
// busy flag, after that run's listing, is packed before the run ends; and
// binkd.service sends the uplink exactly what the runs listed.
TEST(LiveSystemd, ThePathUnitMissesNothingAndBinkdSendsWhatWasListed) {
  SKIP_WITHOUT_LIVE_DEBIAN();
  const LiveDebian debian(LiveDebianPackageDir());
  SetUpNode(debian);
  ProcessResult step = debian.run("systemctl enable --now netship.path\n"
                                  "runuser -u ftn -- sh -c 'echo binkd > /var/spool/ftn/outb/00fa0000.bsy'\n" +
                                  Post("first") + "\n"
                                  "timeout 10 sh -c 'until ls /var/spool/ftn/netship/NS*.PKT; do sleep 0.1; done' "
                                  ">/dev/null\n" +
                                  Post("second") + "\n"
                                  "test \"$(systemctl show -P ActiveState netship.service)\" = activating\n"
                                  "rm /var/spool/ftn/outb/00fa0000.bsy\n");
  ASSERT_EQ(step.exitCode, 0) << step.output;
  // The second is packed by the run the first letter started: no timer is
  // on, and systemd starts no run for what changed during one.
  step = debian.waitUntil("test -z \"$(ls /var/spool/ftn/netmail)\" && "
                          "test \"$(systemctl show -P ActiveState netship.service)\" = inactive",
                          seconds(60));
  EXPECT_EQ(step.exitCode, 0) << debian.run("ls -l /var/spool/ftn/netmail; systemctl status netship.service").output;
  EXPECT_EQ(UnitState(debian, "netship.service"), "inactive\nsuccess\n") << RunLines(debian);

  // The next run lists the packet the busy flag held back; binkd sends the
  // uplink each listed packet, once, and deletes it.
  step = debian.run("systemctl start netship.service");
  EXPECT_EQ(step.exitCode, 0) << step.output << RunLines(debian)
                              << debian.run("tail -n 40 /var/log/fido/netship.log").output;
  step = debian.waitUntil("test -z \"$(ls /var/spool/ftn/netship)\" && test ! -e /var/spool/ftn/outb/00fa0000.flo",
                          seconds(60));
  EXPECT_EQ(step.exitCode, 0) << debian.run("ls -la /var/spool/ftn/netship /var/spool/ftn/outb; "
                                            "tail -n 30 /var/log/binkd/binkd.log")
                                     .output;
  const std::string listed = ListedPackets(debian);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
  EXPECT_EQ(debian.run("cd /srv/uplink/inb && ls NS*.PKT").output, listed);
}

// Removed, the units go and everything else stays: the configuration (a
// conffile), the mail directories with their mail, the log. Purged, the
// configuration, the node's record and the logs go; the mail directories
// stay with what they hold, and dpkg warns of nothing.
TEST(LiveSystemd, RemoveAndPurgeLeaveWhatDebianPolicySays) {
  SKIP_WITHOUT_LIVE_DEBIAN();
  const LiveDebian debian(LiveDebianPackageDir());
  SetUpNode(debian);
  ProcessResult step = debian.run("systemctl enable netship.timer netship.path\n" + Post("packed") +
                                  " >/dev/null\nsystemctl start netship.service\n" + Post("waiting") +
                                  " >/dev/null\necho bundle > /var/spool/ftn/packets/0000FFFF.MO0\n"
                                  "test -e /var/spool/ftn/netship/.netship-record");
  ASSERT_EQ(step.exitCode, 0) << step.output;

  step = debian.run("dpkg -r netship 2>&1");
  EXPECT_EQ(step.exitCode, 0) << step.output;
  EXPECT_EQ(step.output.find("warning"), std::string::npos) << step.output;
  EXPECT_EQ(debian.run("ls /lib/systemd/system/netship.* /etc/systemd/system/*/netship.* 2>&1 | "
                       "grep -v 'No such file' || true").output,
            "");
  EXPECT_EQ(debian.run("cd /var/spool/ftn && ls netmail packets; ls /var/log/fido; stat -c %U:%G:%a "
                       "/etc/netship/netship.cfg")
                .output,
            "netmail:\n1.msg\n\npackets:\n0000FFFF.MO0\nnetship.log\nroot:ftn:640\n");

  step = debian.run("dpkg -P netship 2>&1");
  EXPECT_EQ(step.exitCode, 0) << step.output;
  EXPECT_EQ(step.output.find("warning"), std::string::npos) << step.output;
  EXPECT_EQ(debian.run("ls -d /etc/netship /var/log/fido /var/spool/ftn/netship/.netship-record 2>&1 | "
                       "grep -c 'No such file'; dpkg-statoverride --list /etc/netship/netship.cfg || true; "
                       "cd /var/spool/ftn && ls netmail packets")
                .output,
            "3\nnetmail:\n1.msg\n\npackets:\n0000FFFF.MO0\n");
}
