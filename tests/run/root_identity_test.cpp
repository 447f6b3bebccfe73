// A run started as root over mail that belongs to another user: it works as
// that user, so that whoever may write the mail directories can make it do
// nothing they could not do themselves, and what it makes is theirs.
// These tests make a user of their own; they need root and useradd.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/mail_system.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A user made for the test, with a group of its own and a second one (the
// mailer's), removed with both afterwards.
class TestUser {
 public:
  TestUser() : name_("nst" + std::to_string(::getpid())), mailers_(name_ + "m") {
    made_ = RunShell("groupadd " + mailers_ + " && useradd -M -U -s /usr/sbin/nologin -G " + mailers_ + " " + name_)
                .exitCode == 0;
    const passwd* user = made_ ? ::getpwnam(name_.c_str()) : nullptr;
    const group* mailers = made_ ? ::getgrnam(mailers_.c_str()) : nullptr;
    made_ = user != nullptr && mailers != nullptr;
    if (made_) uid = user->pw_uid, gid = user->pw_gid, mailersGid = mailers->gr_gid;
  }
  ~TestUser() { RunShell("{ userdel " + name_ + "; groupdel " + name_ + "; groupdel " + mailers_ + "; } 2>/dev/null"); }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  const std::string& mailers() const { return mailers_; }
  // A shell command run as this user, with its groups.
  std::string As(const std::string& command) const {
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --init-groups sh -c '" +
           command + "'";
  }

  uid_t uid = 0;
  gid_t gid = 0;
  gid_t mailersGid = 0;

 private:
  std::string name_, mailers_;
  bool made_ = false;
};

bool CanMakeUsers() { return RunShell("command -v useradd && command -v setpriv").exitCode == 0; }

// While one lives, a user may hard-link files of others, as on systems
// that leave fs.protected_hardlinks off; set back afterwards.
class HardLinksUnprotected {
 public:
  HardLinksUnprotected() {
    std::ifstream in(kPath);
    std::getline(in, previous_);
    std::ofstream out(kPath);
    out << "0\n";
    out.close();
    set_ = out.good() && Read() == "0";
  }
  ~HardLinksUnprotected() {
    if (!previous_.empty()) std::ofstream(kPath) << previous_ << "\n";
  }
  HardLinksUnprotected(const HardLinksUnprotected&) = delete;
  HardLinksUnprotected& operator=(const HardLinksUnprotected&) = delete;
  bool set() const { return set_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_hardlinks";
  static std::string Read() {
    std::ifstream in(kPath);
    std::string value;
    std::getline(in, value);
    return value;
  }
  std::string previous_;
  bool set_ = false;
};

// Every name under a directory, with its kind, owner, mode, size, time and
// bytes: what must be exactly as before.
std::string TreeOf(const fs::path& root) {
  std::string tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    tree += entry.path().string() + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
            std::to_string(info.st_gid) + " " + std::to_string(info.st_size) + " " +
            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\n";
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      tree += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
  }
  return tree;
}

std::string OwnerOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
}

}  // namespace

// The user's node, its configuration root's alone, the mailer's outbound
// writable only through the user's second group; beside it files and a
// directory of root's. The user plants a link to them where the run lists
// for the mailer. A run as root (after a post as root) packs and moves the
// mail as the user: the plant is refused, nothing of root's is changed,
// made, listed or removed, and every file the run and the post made is the
// user's. Once the plant is gone the next run lists the mail, in flow files
// of the user's.
TEST(RootIdentity, ARunAsRootDoesOnlyWhatTheOwnerOfTheMailCould) {
  if (::geteuid() != 0 || !CanMakeUsers()) GTEST_SKIP() << "needs root, useradd and setpriv";
  TestUser user;
  ASSERT_TRUE(user.made());
  struct Case {
    const char* what;
    std::vector<std::string> config;
    std::string plant;  // made by the user in the node
    std::string flow;   // where the mail is listed once the plant is gone
    bool hardLink;
  };
  const Case cases[] = {
      {"a zone directory linked to a directory of root's", {"DEST: 3:250/0"}, "ln -s ../outside/rootonly BINK.003",
       "BINK.003/00fa0000.flo", false},
      {"a flow file hard-linked to a file of root's", {}, "ln ../outside/secret BINK/00fa0000.flo",
       "BINK/00fa0000.flo", true},
  };
  const std::string owner = std::to_string(user.uid) + ":" + std::to_string(user.gid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir top;
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    top.write("outside/secret", "root's own\n");
    top.makeDir("outside/rootonly");
    ASSERT_EQ(RunShell("chmod 0600 '" + top.pathOf("outside/secret") + "'").exitCode, 0);
    ScratchDir node(top.path());
    WriteMailSystem(node, {MailKind::Robot, MailKind::Routed, MailKind::Bundle});
    AddSettings(node, {"BINKLEY: BINK", "LOGFILE: logs/netship.log"});
    AddSettings(node, c.config);
    node.makeDir("BINK");
    node.makeDir("logs");
    const std::string in = "cd '" + node.path() + "' && ";
    ASSERT_EQ(RunShell(in + "chown -R " + owner + " . && chown 0:0 netship.cfg && chmod 0600 netship.cfg && chown 0:" +
                       user.mailers() + " BINK && chmod 0770 BINK")
                  .exitCode,
              0);
    std::optional<HardLinksUnprotected> unprotected;
    if (c.hardLink && !unprotected.emplace().set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
    ASSERT_EQ(RunShell(in + user.As(c.plant)).exitCode, 0);
    unprotected.reset();
    const std::string outside = TreeOf(top.pathOf("outside"));

    const ProcessResult post = RunShell(in + "echo +AREA | " NETSHIP_BINARY
                                        " --post netship.cfg --to AreaFix --to-address 2:250/0 --subject pass");
    ASSERT_EQ(post.exitCode, 0) << post.output;
    const fs::path posted = post.output.substr(0, post.output.size() - 1);
    EXPECT_EQ(OwnerOf(posted.is_absolute() ? posted : node.path() / posted), owner) << post.output;
    const ProcessResult run = RunShell(in + NETSHIP_BINARY " netship.cfg");
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_EQ(TreeOf(top.pathOf("outside")), outside);
    EXPECT_EQ(node.list("NETMAIL"), std::vector<std::string>{});  // the posted message too
    const std::vector<std::string> waiting = node.list("OUT");
    EXPECT_EQ(waiting.size(), 4u);  // three packets, a bundle copy
    std::size_t notListed = 0;
    for (const std::string& line : CrLfLines(node.read("logs/netship.log"))) {
      notListed += line.rfind("Not Listed -> ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(notListed, waiting.size());
    for (const auto& made : fs::directory_iterator(node.pathOf("OUT"))) {
      EXPECT_EQ(OwnerOf(made.path()), owner) << made.path();  // the node's record among them
    }
    EXPECT_EQ(OwnerOf(node.pathOf("logs/netship.log")), owner);

    ASSERT_EQ(RunShell(in + "rm " + (c.hardLink ? c.flow : std::string("BINK.003"))).exitCode, 0);
    const ProcessResult next = RunShell(in + NETSHIP_BINARY " netship.cfg");
    EXPECT_EQ(next.exitCode, 3) << next.output;
    std::string lines;
    for (const std::string& name : waiting) lines += "^" + fs::canonical(node.pathOf("OUT/" + name)).string() + "\n";
    std::vector<std::string> listed;
    std::ifstream flow(node.pathOf(c.flow));
    for (std::string line; std::getline(flow, line);) listed.push_back(line);
    std::sort(listed.begin(), listed.end());
    std::string sorted;
    for (const std::string& line : listed) sorted += line + "\n";
    EXPECT_EQ(sorted, lines);
    EXPECT_EQ(OwnerOf(node.pathOf(c.flow)), owner);
    EXPECT_EQ(OwnerOf(node.pathOf(fs::path(c.flow).parent_path())), c.hardLink ? "0:" + std::to_string(user.mailersGid)
                                                                               : owner);
    EXPECT_EQ(TreeOf(top.pathOf("outside")), outside);
  }
}

// --check as root says whose identity a run takes, and checks the
// directories with that user's rights: NETMAIL of root's, which root could
// write, the user cannot. Where there is no owner to take, it says that the
// run ends, and so do a run, a dry run and a post, touching nothing.
TEST(RootIdentity, CheckSaysWhoseIdentityARunTakesAndNoOwnerStopsEveryMode) {
  if (::geteuid() != 0 || !CanMakeUsers()) GTEST_SKIP() << "needs root, useradd and setpriv";
  TestUser user;
  ASSERT_TRUE(user.made());
  const std::string head = "netship.cfg: a run as root ";
  const std::string users = std::to_string(user.uid) + ":" + std::to_string(user.gid);
  const std::string ids = "uid " + std::to_string(user.uid) + ", gid " + std::to_string(user.gid);
  struct Case {
    const char* what;
    std::string setUp;  // in the scratch directory, OUT made
    std::string out;
    int exitCode;
  };
  const Case cases[] = {
      {"OUTBOUND of the user's", "chown " + users + " OUT",
       head + "takes the identity of the owner of OUTBOUND OUT: " + user.name() + " (" + ids + ", groups " +
           std::to_string(user.gid) + "," + std::to_string(user.mailersGid) + ")\n" +
           "netship.cfg:1: NETMAIL: directory \"NETMAIL\" cannot be written\n",
       1},
      {"OUTBOUND of a user without a passwd entry", "chown 4000123:4000124 OUT",
       head + "takes the identity of the owner of OUTBOUND OUT: a user with no passwd entry (uid 4000123, gid "
              "4000124, no other groups)\n" +
           "netship.cfg:1: NETMAIL: directory \"NETMAIL\" cannot be written\n",
       1},
      {"OUTBOUND of root's", "", head + "stays root: OUTBOUND OUT belongs to root\nnetship.cfg: no problems found\n",
       0},
      // A directory of the user's on the way to one of root's: the user
      // could lead the run into any directory of root's, so it is none.
      {"OUTBOUND of root's through a directory of the user's",
       "mkdir spool && mv OUT spool/OUT && ln -s spool/OUT OUT && chown " + users + " spool",
       head + "cannot take the identity of the owner of OUTBOUND OUT: it belongs to root, but another user may "
              "change SCRATCH/spool on the way to it: the run ends here with 255\n",
       1},
      {"no OUTBOUND", "rmdir OUT",
       head + "cannot take the identity of the owner of OUTBOUND OUT: No such file or directory: the run ends here "
              "with 255\nnetship.cfg:2: OUTBOUND: directory \"OUT\" does not exist\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    WriteConfig(dir, "netship.cfg", NodeConfig({}, {.node = 5}));  // not the example's node
    dir.makeDir("NETMAIL");
    dir.makeDir("OUT");
    if (!c.setUp.empty()) {
      ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.setUp).exitCode, 0);
    }
    const ProcessResult check = RunProgram(dir.path(), "--check");
    std::string out = c.out;
    if (const std::size_t at = out.find("SCRATCH"); at != std::string::npos) {
      out.replace(at, 7, fs::canonical(dir.path()).string());
    }
    EXPECT_EQ(check.output, out);
    EXPECT_EQ(check.exitCode, c.exitCode);
    // Quiet, only what faults the configuration.
    EXPECT_EQ(RunProgram(dir.path(), "-q --check").output.find("takes the identity"), std::string::npos);
  }

  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", NodeConfig());
  dir.write("NETMAIL/1.MSG", "a message");
  const std::string line =
      "netship: cannot take the identity of the owner of OUTBOUND OUT: No such file or directory - Nothing Done\n";
  struct Mode {
    std::string tail;
    int exitCode;
  };
  for (const Mode& mode : {Mode{"", 255}, Mode{"--dry-run", 255},
                           Mode{"--post --to AreaFix --to-address 2:250/0 --subject pass", 1}}) {
    SCOPED_TRACE(mode.tail);
    const ProcessResult run = RunShell("{ cd '" + dir.path() + "' && echo text | " NETSHIP_BINARY " " + mode.tail +
                                       " >/dev/null 2>stderr.txt; }");
    EXPECT_EQ(run.exitCode, mode.exitCode);
    EXPECT_EQ(dir.read("stderr.txt"), line);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"NETMAIL", "netship.cfg", "stderr.txt"}));
    EXPECT_EQ(dir.list("NETMAIL"), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(dir.read("NETMAIL/1.MSG"), "a message");
  }
}
