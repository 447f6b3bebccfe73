// The shipped service as systemd would run it: its own command line, user
// and umask read from debian/netship.service, standard error taken as the
// journal (JOURNAL_STREAM naming it), and its exit status counted as the
// unit counts it. A broken node must fail; a healthy one must succeed and
// keep the journal quiet.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/mail_system.h"
#include "support/test_support.h"

namespace {

struct ServiceUnit {
  std::string execStart;
  std::set<int> successStatus{0};
  std::string user;
  std::string umask;
};

ServiceUnit ReadServiceUnit() {
  std::ifstream in(NETSHIP_SOURCE_DIR "/debian/netship.service");
  ServiceUnit unit;
  std::string line;
  while (std::getline(in, line)) {
    const auto value = [&](const std::string& key) {
      return line.rfind(key + "=", 0) == 0 ? std::optional(line.substr(key.size() + 1)) : std::nullopt;
    };
    if (auto v = value("ExecStart")) unit.execStart = *v;
    if (auto v = value("User")) unit.user = *v;
    if (auto v = value("UMask")) unit.umask = *v;
    if (auto v = value("SuccessExitStatus")) {
      std::istringstream codes(*v);
      for (int code; codes >> code;) unit.successStatus.insert(code);
    }
  }
  return unit;
}

struct ServiceRun {
  int status = -1;
  std::string out, err;
};

// Who the run is: the unit's user where it exists and we may become it;
// as root without it, nobody, so that permissions count as they would.
std::optional<passwd> RunUser(const ServiceUnit& unit) {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* user = ::getpwnam(unit.user.c_str());
  if (user == nullptr) user = ::getpwnam("nobody");
  return user == nullptr ? std::nullopt : std::optional(*user);
}

// The unit's command line on dir's netship.cfg, in dir, as the unit's user,
// with standard error as the journal stream.
ServiceRun RunAsTheUnit(const ScratchDir& dir, const ServiceUnit& unit, const std::string& program = NETSHIP_BINARY,
                        const std::string& environment = "") {
  std::string command = unit.execStart;
  command.replace(command.find("/usr/bin/netship"), 16, program);
  command.replace(command.find("/etc/netship/netship.cfg"), 24, dir.pathOf("netship.cfg"));
  std::string as;
  if (const auto user = RunUser(unit)) {
    RunShell("chown -R " + std::to_string(user->pw_uid) + ":" + std::to_string(user->pw_gid) + " '" + dir.path() + "'");
    as = "setpriv --reuid=" + std::to_string(user->pw_uid) + " --regid=" + std::to_string(user->pw_gid) +
         " --clear-groups ";
  }
  dir.write("service.err", "");
  struct stat err {};
  ::stat(dir.pathOf("service.err").c_str(), &err);
  const std::string journal = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino);
  const ProcessResult run = RunShell("{ cd '" + dir.path() + "' && umask " + unit.umask + " && JOURNAL_STREAM=" +
                                     journal + " " + environment + " " + as + command + " 2>>service.err; }");
  ServiceRun result{run.exitCode, run.output, dir.read("service.err")};
  ::unlink(dir.pathOf("service.err").c_str());
  return result;
}

}  // namespace

TEST(ServiceUnit, ABrokenNodeFailsAndAHealthyOneSucceedsQuietly) {
  const ServiceUnit unit = ReadServiceUnit();
  ASSERT_NE(unit.execStart.find("/usr/bin/netship"), std::string::npos);
  ASSERT_FALSE(unit.umask.empty());
  struct Case {
    const char* what;
    std::vector<MailKind> mail;
    std::vector<std::string> settings;       // after the mail system's own
    std::string breakIt;                     // a shell command run in the node first
    int status;                              // the exit status the unit's status shows
    bool succeeds;
    std::string out;                         // standard output, the journal's info lines
    std::string err;                         // a pattern for standard error
    std::string faults;                      // a plan for the fault-injection program
  };
  const Case cases[] = {
      {"idle and healthy", {}, {"BINKLEY: outb"}, "", 0, true, "", "", ""},
      {"packs and moves, listed for the mailer", {MailKind::Robot, MailKind::Bundle}, {"BINKLEY: outb"}, "", 0, true,
       "netship: packets 1, bundles 1, listed 2, failures 0\n", "", ""},
      {"NETMAIL missing", {MailKind::Robot}, {}, "rm -r NETMAIL", 78, false, "",
       "<3>/.*/netship.cfg:1: NETMAIL: directory \"NETMAIL\" does not exist\n(.|\n)*", ""},
      {"OUTBOUND missing", {MailKind::Robot}, {}, "rm -r OUT", 78, false, "", "<3>.*OUTBOUND: directory.*\n(.|\n)*", ""},
      {"OUTBOUND read-only", {MailKind::Robot}, {}, "chmod 555 OUT", 78, false, "", "<3>.*OUTBOUND: directory(.|\n)*",
       ""},
      {"BINKLEY missing", {MailKind::Robot}, {"BINKLEY: nowhere"}, "", 78, false, "", "<3>.*BINKLEY: directory(.|\n)*",
       ""},
      {"a tab after ZONE:", {MailKind::Robot}, {"ZONE:\t2"}, "", 78, false, "", "<3>.*ZONE: (.|\n)*", ""},
      // The sysop sees these exist; the unit's sandbox hides them.
      {"NETMAIL in a home", {MailKind::Robot}, {"NETMAIL: /home/sysop/netmail"}, "", 78, false, "",
       "<3>.*NETMAIL: directory \"/home/sysop/netmail\" does not exist \\(hidden from the service by ProtectHome=yes "
       "in its unit: use a path it sees, or change that with systemctl edit\\)\n(.|\n)*",
       ""},
      {"OUTBOUND in /tmp", {MailKind::Robot}, {"OUTBOUND: /tmp/netship-out"}, "", 78, false, "",
       "<3>.*OUTBOUND: directory \"/tmp/netship-out\" does not exist \\(hidden from the service by PrivateTmp=yes"
       "(.|\n)*",
       ""},
      {"no configuration", {MailKind::Robot}, {}, "rm netship.cfg", 78, false,
       "netship: packets 0, bundles 0, listed 0, failures 1\n",
       "<3>netship: cannot open configuration .*/netship.cfg: No such file or directory.*\n", ""},
      {"a packet not written", {MailKind::Robot}, {}, "", 74, false,
       "netship: packets 0, bundles 0, listed 0, failures 1\n", "<3>netship: OUT/NS[0-9]{6}\\.PKT: Disk full\n",
       "write:1:ENOSPC:.PKT"},
      {"a file not listed", {MailKind::Robot}, {"BINKLEY: outb"}, "", 74, false,
       "netship: packets 1, bundles 0, listed 0, failures 2\n",
       "<3>netship: \\./outb/00fa0000\\.flo: Permission denied\n<3>netship: /.*/OUT/NS[0-9]{6}\\.PKT: Not Listed\n",
       "open:1:EACCES:.flo"},
      {"the mailer busy all through the wait", {MailKind::Robot}, {"BINKLEY: outb"}, "echo binkd > outb/00fa0000.bsy",
       75, true, "netship: packets 1, bundles 0, listed 0, failures 0\n",
       "<4>netship: /.*/OUT/NS[0-9]{6}\\.PKT: Mailer Busy, Not Listed\n", ""},
      {"a bundle's target in outbound", {MailKind::Bundle}, {}, "echo waiting > OUT/B0000000.MO0", 73, false,
       "netship: packets 0, bundles 0, listed 0, failures 1\n",
       "(.|\n)*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteMailSystem(dir, c.mail);
    dir.makeDir("outb");
    AddSettings(dir, c.settings);
    if (!c.breakIt.empty()) RunShell("cd '" + dir.path() + "' && " + c.breakIt);
    const ServiceRun run = c.faults.empty() ? RunAsTheUnit(dir, unit)
                                            : RunAsTheUnit(dir, unit, NETSHIP_FAULTY_BINARY,
                                                           "NETSHIP_FAULTS='" + c.faults + "'");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(unit.successStatus.count(run.status) == 1, c.succeeds) << "status " << run.status;
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
  }
}

// systemctl stop in the middle of a run: SIGTERM, the message in hand
// finished, the rest left for the next run. No failure of the unit.
TEST(ServiceUnit, AStopBySignalIsNoFailure) {
  const ServiceUnit unit = ReadServiceUnit();
  ScratchDir dir;
  WriteMailSystem(dir, {MailKind::Robot, MailKind::Robot, MailKind::Robot});
  const ServiceRun run =
      RunAsTheUnit(dir, unit, NETSHIP_FAULTY_BINARY, "NETSHIP_ACTIONS='open:1:NETMAIL/2 kill -TERM $PPID'");
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(unit.successStatus.count(run.status), 1u);
  EXPECT_EQ(run.out, "netship: packets 2, bundles 0, listed 0, failures 0\n");
  EXPECT_EQ(run.err, "<4>netship: Stopped By Signal 15 - Messages Left Wait For A Later Run\n");
}
