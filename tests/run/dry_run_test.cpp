// The dry run against the run it foretells: over each mail tree it changes
// no file (names, sizes, times, contents) and writes no log, and what it
// says of each message is what a real run over the same tree then does,
// exit code included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "support/mail_system.h"
#include "support/message_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The bytes of a file, read without touching its access time.
std::string Bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  if (fd >= 0) ::close(fd);
  return bytes;
}

// Every entry under the root: its kind, size, times and bytes. The access
// time of a directory, and of the configuration, are left out: listing a
// directory and reading the settings are reads the system records; mail is
// read without a trace.
std::map<std::string, std::string> TreeState(const ScratchDir& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    const auto stamp = [](const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); };
    std::string text = std::to_string(info.st_mode) + " m" + stamp(info.st_mtim) + " c" + stamp(info.st_ctim);
    if (S_ISREG(info.st_mode)) {
      if (entry.path().filename() != "netship.cfg") text += " a" + stamp(info.st_atim);
      text += " " + Bytes(entry.path());
    }
    state[fs::relative(entry.path(), dir.path()).string()] = text;
  }
  return state;
}

// The entries that differ, each with its stat text before and after.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  std::set<std::string> names;
  for (const auto& [name, state] : before) names.insert(name);
  for (const auto& [name, state] : after) names.insert(name);
  for (const std::string& name : names) {
    const auto was = before.find(name);
    const auto is = after.find(name);
    const std::string a = was == before.end() ? "(none)" : was->second;
    const std::string b = is == after.end() ? "(none)" : is->second;
    if (a != b) changes.push_back(name + ": " + a.substr(0, 80) + " -> " + b.substr(0, 80));
  }
  return changes;
}

// What became of each message: "robot", "routed", "bundle" (space
// separated when several), or "" when it was left.
using Fates = std::map<std::string, std::string>;

// From the dry run's lines "NETMAIL\N.MSG: packed for a robot (why)".
Fates ForetoldFates(const std::string& output) {
  Fates fates;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(": ");
    if (line.rfind("NETMAIL\\", 0) != 0 || colon == std::string::npos) continue;
    const std::string what = line.substr(colon + 2, line.find(" (") - colon - 2);
    std::string fate;
    if (what.find("packed for a robot") != std::string::npos) fate += "robot ";
    if (what.find("packed as routed") != std::string::npos) fate += "routed ";
    if (what.find("bundle moved") != std::string::npos) fate += "bundle ";
    EXPECT_TRUE(!fate.empty() || what == "left") << line;
    fates[line.substr(0, colon)] = fate;
  }
  return fates;
}

// From the run's log: each message's lines, from its "Examaning" (or
// "Skipping") line to the next message's.
Fates RunFates(const ScratchDir& dir) {
  Fates fates;
  std::string message;
  const std::vector<std::pair<std::string, std::string>> marks = {
      {"Packing Message -> ", "robot "}, {"Packing Routed Message -> ", "routed "}, {"Truncating -> ", "bundle "}};
  for (const std::string& line : ReportLines(dir)) {
    for (const char* start : {"Examaning Message -> ", "Skipping Unreadable Message -> "}) {
      if (line.rfind(start, 0) == 0) fates[message = line.substr(std::string(start).size())];
    }
    for (const auto& [mark, fate] : marks) {
      if (mark == "Truncating -> ") {
        if (!message.empty() && line.rfind(mark, 0) == 0) fates[message] += fate;
        continue;
      }
      // Under DEBUG a line may begin with the checks before it.
      if (!message.empty() && line.find(mark + message) != std::string::npos) fates[message] += fate;
    }
  }
  return fates;
}

void WriteMessage(const ScratchDir& dir, int number, const std::function<void(TestMessage&)>& change) {
  TestMessage message;
  change(message);
  dir.write("NETMAIL/" + std::to_string(number) + ".MSG", StoredMessageBytes(message));
}

// The example, and a NetMail directory of every kind of message the run
// tells apart.
void CopyExample(const ScratchDir& dir) {
  fs::copy(std::string(NETSHIP_SOURCE_DIR) + "/examples/mail", dir.path(), fs::copy_options::recursive);
}

void WriteMixedNetmail(const ScratchDir& dir) {
  WriteMailSystem(dir, MailMix(4, 3, 2, 2));
  const auto routed = [](TestMessage& m) { m.toUserName = "Someone", m.destNet = 261, m.destNode = 7; };
  WriteMessage(dir, 20, [](TestMessage& m) { m.attribute = 0x0008; });  // robot, Sent
  WriteMessage(dir, 21, [](TestMessage& m) { m.body = std::string(33000, 'x'); });  // robot, too large
  WriteMessage(dir, 22, [&](TestMessage& m) { routed(m), m.attribute = 0x0010; });  // file attach
  WriteMessage(dir, 23, [&](TestMessage& m) { routed(m), m.attribute = 0x0200; });  // held
  WriteMessage(dir, 24, [&](TestMessage& m) { routed(m), m.body = "\x01" "FLAGS DIR\rHi\r"; });
  WriteMessage(dir, 25, [](TestMessage& m) { m.toUserName = "Joe", m.destNode = 9; });  // our own net
  WriteMessage(dir, 26, [](TestMessage& m) { m.toUserName = "Sysop"; });  // to the uplink, nothing to do
  WriteMessage(dir, 27, [](TestMessage& m) { m.toUserName = "Sysop", m.subject = "PACKETS\\NOPE.MO0"; });
  WriteMessage(dir, 28, [](TestMessage& m) { m.toUserName = "Sysop", m.subject = "PACKETS\\00fa0000.flo"; });
  WriteMessage(dir, 29, [&](TestMessage& m) { routed(m), m.attribute = 0x0002; });  // crash, routed
  dir.write("NETMAIL/30.MSG", "short");  // no whole header
  // Robot mail naming a bundle moved before: packed, then the run stops.
  WriteMessage(dir, 40, [](TestMessage& m) { m.subject = "PACKETS\\B0000000.MO0"; });
}

}  // namespace

TEST(DryRun, ForetellsTheRunAndTouchesNothing) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> make;
    std::string clock;  // empty: the real one
    int exitCode;
    std::string options = "";  // before --dry-run, and the run's
  };
  const Case cases[] = {
      {"the example", CopyExample, "", 3},
      {"every kind of message", WriteMixedNetmail, "", 136},
      {"the example, kept and told in full",
       [](const ScratchDir& dir) {
         CopyExample(dir);
         std::string config = dir.read("netship.cfg");
         config.insert(config.rfind("\nNOROUTE:") + 1, "DEBUG:ON\r\nDELETE:OFF\r\n");
         dir.write("netship.cfg", config);
       },
       "", 3},
      {"nothing but refused mail",
       [](const ScratchDir& dir) { WriteMailSystem(dir, {MailKind::Refused, MailKind::Refused}); }, "", 0},
      {"a packet and a bundle copy an earlier run left unlisted for the mailer",
       [](const ScratchDir& dir) {
         WriteMailSystem(dir, {MailKind::Refused});
         dir.makeDir("BINK");
         AddSettings(dir, {"BINKLEY: BINK"});
         dir.write("OUT/NS000001.PKT", "a packet");
         dir.write("OUT/0000FFFF.MO0", "a bundle");
       },
       "", 3},
      {"strict, a bundle that cannot be moved",
       [](const ScratchDir& dir) {
         WriteMailSystem(dir, {MailKind::Robot});
         WriteMessage(dir, 2, [](TestMessage& m) { m.toUserName = "Sysop", m.subject = "PACKETS\\NOPE.MO0"; });
       },
       "", 74, "--strict"},
      {"strict, a faulted configuration",
       [](const ScratchDir& dir) {
         WriteMailSystem(dir, {MailKind::Robot});
         AddSettings(dir, {"OUTBUND: elsewhere"});
       },
       "", 78, "--strict"},
      {"settings that cannot be safe",
       [](const ScratchDir& dir) {
         WriteMailSystem(dir, {MailKind::Robot});
         AddSettings(dir, {"PACKETS: OUT"});
       },
       "", 255},
      {"no configuration", [](const ScratchDir& dir) { dir.makeDir("NETMAIL"); }, "", 255},
      {"a configuration the run cannot read",
       [](const ScratchDir& dir) {
         WriteMailSystem(dir, {MailKind::Robot});
         AddSettings(dir, {"NET: 99999"});
       },
       "", 255},
      {"a clock beyond 2047", [](const ScratchDir& dir) { WriteMailSystem(dir, {MailKind::Robot}); },
       "2048-01-02 00:00:00", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.make(dir);
    const RunOptions clock{.fakeTime = c.clock, .faults = {}, .actions = {}};
    const auto before = TreeState(dir);
    const ProcessResult dry = RunProgram(dir.path(), c.options + " --dry-run", clock);
    EXPECT_EQ(dry.exitCode, c.exitCode) << dry.output;
    EXPECT_EQ(Changes(before, TreeState(dir)), std::vector<std::string>{}) << dry.output;
    EXPECT_FALSE(dir.exists("NETSHIP.LOG"));

    const ProcessResult run = RunProgram(dir.path(), c.options, clock);
    EXPECT_EQ(run.exitCode, dry.exitCode) << run.output;
    if (!dir.exists("NETSHIP.LOG")) {
      EXPECT_TRUE(ForetoldFates(dry.output).empty()) << dry.output;
      continue;
    }
    EXPECT_EQ(ForetoldFates(dry.output), RunFates(dir)) << dry.output;
  }
}
