// A power cut at every point of a run: every disk state the cut may leave
// is built, and the next run (and one more) recovers from it without losing
// a message or packing one twice.
//
// The run's file operations are read from the system-call tracer (strace,
// every byte of every write in hex): it sees each call as the system took
// it, with its result, whoever issued it (the C library, the copy inside
// the system, a second process such as --post and the run after it), and
// needs nothing in the program. The fault seam sees every operation too, but
// before the system answers it and without the bytes, the copies or the
// flushes' reach; a preloaded shim would have to know every way the C
// library reaches the system. support/power_cut.cpp replays the trace over
// the tree as it stood before the run. Of what was not flushed it keeps the
// orders ext4 with its journal in ordered mode allows (tmpfs keeps nothing:
// its cut is a kill), and says why: metadata stands as a prefix in its
// order, each file's bytes as a prefix of their own, so that a rename or an
// unlink stands without the bytes of a file written before it, a name
// without its file's bytes, a new modification time without the bytes of
// an overwrite in place, and a flushed file without its name.
//
// Each state is laid down in the traced tree itself, its directories kept,
// the node's record made to name each file by the inode it now has, as the
// disk's blocks would; the next runs' clock stands two hours on, as after a
// reboot. After the next run nothing may be harmed; after one more every
// message is in exactly one whole packet (or marked Sent beside it), every
// bundle moved, every packet and copy listed once for the mailer and every
// flow-file line names a whole file of outbound, no working file or busy
// flag of ours is left, and the record reads whole. The log may lose lines.
// The states of a scenario are bounded: beyond the limit an even sample of
// them, always the same, is checked; each scenario says how many.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/power_cut.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// States checked per scenario at most: each costs two runs.
constexpr std::size_t kStateLimit = 160;
const RunOptions kAfterTheReboot{.fakeTime = "+7200", .faults = {}, .actions = {}};

struct Scenario {
  const char* name;
  std::vector<MailKind> kinds;
  bool deleteOff = false;
  bool binkley = false;
  const char* before = nullptr;  // the second actor's plan for a run killed before the traced one
  bool post = false;             // a --post, then a run
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Lines of the uplink's flow files that still have the mailer send a file.
std::vector<std::string> FlowLines(const ScratchDir& dir) {
  std::vector<std::string> lines;
  for (const char* flavour : {"flo", "clo", "hlo"}) {
    const std::string name = std::string("BINK/00fa0000.") + flavour;
    if (!dir.exists(name)) continue;
    const std::string text = dir.read(name);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.front() == '^') lines.push_back(line.substr(1));
    }
  }
  return lines;
}

// What is wrong with the mailer's files: a file of outbound listed other
// than once, a line naming no file of outbound, a flag or working file left.
std::vector<std::string> MailerFaults(const ScratchDir& dir) {
  std::vector<std::string> faults;
  const std::string out = fs::canonical(dir.pathOf("OUT")).string() + "/";
  std::map<std::string, int> listed;
  for (const auto& name : dir.list("OUT")) {
    if (name.front() != '.') listed[name] = 0;
  }
  for (const std::string& line : FlowLines(dir)) {
    const std::string name = line.rfind(out, 0) == 0 ? line.substr(out.size()) : line;
    if (listed.count(name) == 0) faults.push_back("a line names no file of outbound: " + line);
    ++listed[name];
  }
  for (const auto& [name, times] : listed) {
    if (times != 1) faults.push_back(name + " listed " + std::to_string(times) + " times");
  }
  for (const auto& name : dir.list("BINK")) {
    if (Upper(name).ends_with(".BSY") || name.rfind(".netship-", 0) == 0) faults.push_back("left in BINK: " + name);
  }
  return faults;
}

// The record as the next run reads it, and files set aside or left by a run.
std::vector<std::string> RecordFaults(const ScratchDir& dir) {
  std::vector<std::string> faults;
  struct stat info {};
  ::stat(dir.pathOf("OUT").c_str(), &info);
  const OutboundIdentity outbound{info.st_dev, info.st_ino, fs::canonical(dir.pathOf("OUT")).string()};
  // A run that writes nothing makes no record.
  if (dir.exists("OUT/.netship-record") &&
      ReadRecordText(dir.read("OUT/.netship-record"), outbound).state != RecordState::Read) {
    faults.push_back("the record does not read whole");
  }
  for (const char* sub : {"OUT", "NETMAIL"}) {
    for (const auto& entry : fs::directory_iterator(dir.pathOf(sub))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".netship-", 0) == 0 && name != ".netship-record") faults.push_back("left: " + name);
    }
  }
  return faults;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

class PowerCut : public testing::TestWithParam<Scenario> {};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

}  // namespace

TEST_P(PowerCut, EveryStateACutMayLeaveIsRecoveredWithoutLossOrDuplicate) {
  const Scenario& scenario = GetParam();
  const ScratchInMemory inMemory;  // a cut is modelled, not made: flushes cost only time
  ScratchDir dir;
  MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, scenario.kinds, scenario.deleteOff));
  if (scenario.binkley) {
    dir.makeDir("BINK");
    AddSettings(dir, {"BINKLEY: BINK"});
  }
  if (scenario.before != nullptr) {
    const ProcessResult killed = RunProgram(dir.path(), "", {.fakeTime = {}, .faults = {}, .actions = scenario.before});
    ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;
  }
  std::string command = NETSHIP_BINARY;
  if (scenario.post) {
    dir.write("letter.txt", "+FIDOTEST\r");
    command += " --post netship.cfg --to AreaFix --to-address 2:250/0 --subject areas --from Sysop < letter.txt; " +
               command;
  }

  TracedRun run;
  ASSERT_TRUE(run.record(dir.path(), command));
  ASSERT_GT(run.operations(), 20u);
  // The letter --post wrote, as the run after it found it.
  std::map<std::string, std::string> posted;
  if (scenario.post) {
    for (const auto& [path, file] : run.stateAt(run.operationsOfFirstProcess()).names) {
      if (path.rfind("NETMAIL/", 0) == 0) posted[path.substr(8)] = run.stateAt(run.operationsOfFirstProcess()).files.at(file).bytes;
    }
    ASSERT_EQ(posted.size(), 1u);
  }

  std::size_t distinct = 0;
  const std::vector<DiskState> states = run.crashStates(kStateLimit, distinct, {"NETSHIP.LOG"});
  int broken = 0;
  for (const DiskState& state : states) {
    SCOPED_TRACE(state.how);
    run.lay(state);
    MailSnapshot expected = before;
    // A letter is the sysop's once --post has ended; before that it may be
    // missing, never partial.
    for (const auto& [name, bytes] : posted) {
      if (state.cut >= run.operationsOfFirstProcess() || state.names.count("NETMAIL/" + name) != 0) {
        expected.messages[name] = bytes;
      }
    }
    const ProcessResult next = RunProgram(dir.path(), "", kAfterTheReboot);
    const MailReport afterNext = CheckMailInvariant(expected, scenario.deleteOff);
    const ProcessResult oneMore = RunProgram(dir.path(), "", kAfterTheReboot);
    const MailReport report = CheckMailInvariant(expected, scenario.deleteOff);
    std::vector<std::string> faults = RecordFaults(dir);
    if (scenario.binkley) {
      for (auto& fault : MailerFaults(dir)) faults.push_back(std::move(fault));
    }
    const int messages = static_cast<int>(expected.messages.size());
    const bool whole = NoHarm(afterNext) && NoHarm(report) && report.duplicates == 0 && report.kept == 0 &&
                       report.packedOnce + report.announcementsDone == messages &&
                       report.bundlesMoved == static_cast<int>(before.bundles.size()) && faults.empty();
    EXPECT_TRUE(whole) << "after the next run: " << Describe(afterNext) << "\nafter one more: " << Describe(report)
                       << Joined(faults) << "\nnext run:\n" << next.output << "\none more:\n" << oneMore.output;
    broken += whole ? 0 : 1;
  }
  std::printf("[ power cut ] %s: %zu states checked of %zu distinct, %zu file operations, %d broken\n", scenario.name,
              states.size(), distinct, run.operations(), broken);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PowerCut,
    testing::Values(
        Scenario{.name = "robot mail",
                 .kinds = {MailKind::Robot, MailKind::RobotWithLeftover, MailKind::Robot}},
        Scenario{.name = "routed mail with DELETE:OFF",
                 .kinds = {MailKind::Routed, MailKind::Routed, MailKind::Routed},
                 .deleteOff = true},
        Scenario{.name = "a bundle copy", .kinds = {MailKind::Bundle, MailKind::Robot}},
        Scenario{.name = "BINKLEY: with flow files",
                 .kinds = {MailKind::Robot, MailKind::Routed, MailKind::Bundle},
                 .binkley = true},
        Scenario{.name = "a run finishing an interrupted group",
                 .kinds = {MailKind::Robot, MailKind::Routed, MailKind::Robot, MailKind::Routed},
                 .before = "rename:2:.PKT kill -9 $PPID"},
        Scenario{.name = "--post followed by a run", .kinds = {}, .post = true}),
    [](const testing::TestParamInfo<Scenario>& info) {
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });
