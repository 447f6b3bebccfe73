// The mailer's outbound (BINKLEY:) through whole runs: where the flow file
// lies and what it lists, the busy flag, the files a run finds waiting
// unlisted, failures and kills: no file is ever listed twice or while
// partial, and whatever a run leaves unlisted the next one lists.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "outbound/flow_file.h"
#include "platform/fault_seam.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFlow = "BINK/00fa0000.flo";
constexpr const char* kFlag = "BINK/00fa0000.bsy";

// A mail system of one robot message, one routed message and one bundle,
// with the mailer's outbound BINK.
void MakeNode(const ScratchDir& dir, const std::vector<std::string>& extraConfig = {}) {
  WriteMailSystem(dir, {MailKind::Robot, MailKind::Routed, MailKind::Bundle});
  dir.makeDir("BINK");
  AddSettings(dir, {"BINKLEY: BINK"});
  AddSettings(dir, extraConfig);
}

std::vector<std::string> FlowLines(const ScratchDir& dir, const std::string& flow = kFlow) {
  std::vector<std::string> lines;
  if (!dir.exists(flow)) return lines;
  const std::string text = dir.read(flow);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string Absolute(const ScratchDir& dir, const std::string& relative) {
  return (fs::canonical(dir.path()) / relative).string();
}

// The "^" line of every packet and bundle copy in OUT, in byte order of the names.
std::vector<std::string> LinesForOutbound(const ScratchDir& dir) {
  std::vector<std::string> lines;
  for (const auto& name : dir.list("OUT")) {
    if (name.front() != '.') lines.push_back("^" + Absolute(dir, "OUT/" + name));
  }
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> LinesStartingWith(const ScratchDir& dir, const std::string& start) {
  std::vector<std::string> found;
  for (const auto& line : CrLfLines(dir.read("NETSHIP.LOG"))) {
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

// Short waits for the flag, restored afterwards.
class ShortFlagWait {
 public:
  explicit ShortFlagWait(int tries) {
    platform::SetWait(platform::Wait::BusyFlagTries, tries);
    platform::SetWait(platform::Wait::BusyFlagPauseMilliseconds, 1);
  }
  ~ShortFlagWait() {
    platform::SetWait(platform::Wait::BusyFlagTries, -1);
    platform::SetWait(platform::Wait::BusyFlagPauseMilliseconds, -1);
  }
};

}  // namespace

TEST(FlowFile, EachFileIsListedOnceWhereTheMailerLooks) {
  struct Case {
    const char* what;
    std::vector<std::string> config;
    std::string flow;
    int exitCode;
  };
  const Case cases[] = {
      {"the uplink in our zone: the outbound itself", {}, kFlow, 3},
      {"the uplink in another zone: <dir>.<zone in hex>, made", {"DEST: 10:250/0"}, "BINK.00a/00fa0000.flo", 3},
      {"net and node in lower-case hex", {"DEST: 2:5020/1042"}, "BINK/139c0412.flo", 2},
      {"without a zone in DEST, our zone", {"DEST: 0:250/0"}, kFlow, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeNode(dir, c.config);
    EXPECT_EQ(RunInProcess(dir.path(), ""), c.exitCode);
    EXPECT_EQ(Sorted(FlowLines(dir, c.flow)), LinesForOutbound(dir));
    EXPECT_EQ(LinesStartingWith(dir, "Listed For Mailer -> ").size(), LinesForOutbound(dir).size());
    EXPECT_FALSE(dir.exists(fs::path(c.flow).replace_extension(".bsy")));
    // Another run finds everything listed: no line twice, no new log line.
    fs::remove(dir.pathOf("NETSHIP.LOG"));
    RunInProcess(dir.path(), "");
    EXPECT_EQ(Sorted(FlowLines(dir, c.flow)), LinesForOutbound(dir));
    EXPECT_TRUE(LinesStartingWith(dir, "Listed For Mailer -> ").empty());
  }
}

// Each packet goes to the flow file of its message's flavour, as binkd
// reads them; a bundle copy to the normal one. A packet its run could not
// list (the mailer busy) is listed by the next run where its flavour sends
// it, as the record keeps it; so is one the next run names from the record
// (its run killed before the naming). A packet the record knows nothing of
// (written before BINKLEY: was set) goes as normal mail, and the log says
// so. A file one flow file lists is not listed in another.
TEST(FlowFile, EachKindOfMailInTheFlowFileOfItsFlavour) {
  struct Case {
    const char* what;
    MailKind kind;
    std::uint16_t attribute;
    std::string flow;  // where its flavour sends it
  };
  const Case cases[] = {
      {"robot mail", MailKind::Robot, 0x0000, "BINK/00fa0000.flo"},
      {"robot mail, Crash", MailKind::Robot, 0x0002, "BINK/00fa0000.clo"},
      {"robot mail, HoldForPickup", MailKind::Robot, 0x0200, "BINK/00fa0000.hlo"},
      {"robot mail, Crash and HoldForPickup: held", MailKind::Robot, 0x0202, "BINK/00fa0000.hlo"},
      {"routed mail, Crash", MailKind::Routed, 0x0002, "BINK/00fa0000.clo"},
      {"a bundle copy, its message Crash", MailKind::Bundle, 0x0002, "BINK/00fa0000.flo"},
  };
  const auto flowFiles = [](const ScratchDir& dir) {
    std::map<std::string, std::vector<std::string>> lines;
    for (const char* flow : {"BINK/00fa0000.flo", "BINK/00fa0000.clo", "BINK/00fa0000.hlo"}) {
      if (dir.exists(flow)) lines[flow] = FlowLines(dir, flow);
    }
    return lines;
  };
  enum class Listed { ByItsRun, AfterTheMailerWasBusy, NamedByTheNextRun, WithoutItsFlavour };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Listed listed :
         {Listed::ByItsRun, Listed::AfterTheMailerWasBusy, Listed::NamedByTheNextRun, Listed::WithoutItsFlavour}) {
      SCOPED_TRACE(static_cast<int>(listed));
      ScratchDir dir;
      WriteMailSystem(dir, {c.kind});
      const std::string message = dir.read("NETMAIL/1.MSG");
      dir.write("NETMAIL/1.MSG", message.substr(0, 186) + char(c.attribute & 0xFF) + char(c.attribute >> 8) +
                                     message.substr(188));
      dir.makeDir("BINK");
      if (listed != Listed::WithoutItsFlavour) AddSettings(dir, {"BINKLEY: BINK"});
      if (listed == Listed::NamedByTheNextRun) {
        // Killed before the packet is named; a bundle copy is no packet
        // step, and its run completes.
        RunProgram(dir.path(), "", {.fakeTime = {}, .faults = {}, .actions = "rename:1:.PKT kill -9 $PPID"});
        RunInProcess(dir.path(), "");
      } else {
        if (listed == Listed::AfterTheMailerWasBusy) dir.write("BINK/00fa0000.bsy", "the mailer's");
        int written = 0;
        {
          const ShortFlagWait shortWait(2);
          written = RunInProcess(dir.path(), "");
        }
        ASSERT_GT(written, 0);
        if (listed != Listed::ByItsRun) {
          if (listed == Listed::WithoutItsFlavour) AddSettings(dir, {"BINKLEY: BINK"});
          fs::remove(dir.pathOf("BINK/00fa0000.bsy"));
          // Listing what the first run wrote, it exits as that run did.
          ASSERT_EQ(RunInProcess(dir.path(), ""), written);
        }
      }
      const bool packet = c.kind != MailKind::Bundle;
      const bool flavourKnown = listed != Listed::WithoutItsFlavour || !packet;
      const auto expected = std::map<std::string, std::vector<std::string>>{
          {flavourKnown ? c.flow : "BINK/00fa0000.flo", LinesForOutbound(dir)}};
      EXPECT_EQ(flowFiles(dir), expected);
      EXPECT_EQ(dir.read("NETSHIP.LOG").find("Flavour Not Known, Listed As Normal Mail -> OUT\\NS") !=
                    std::string::npos,
                !flavourKnown);
      // A later run finds it listed, whichever flow file lists it.
      RunInProcess(dir.path(), "");
      EXPECT_EQ(flowFiles(dir), expected);
    }
  }
}

// A group's packets are listed in one append to each flow file, not one a
// packet, and each "Listed For Mailer" line still stands between its
// message's packing and its kill, whatever its flavour.
TEST(FlowFile, AGroupIsListedInOneAppendToEachFlowFile) {
  ScratchDir dir;
  WriteMailSystem(dir, MailMix(6, 3, 0, 0));
  const std::uint16_t attributes[] = {0x0000, 0x0002, 0x0200, 0x0002, 0x0000, 0x0202, 0x0000, 0x0002, 0x0000};
  for (int n = 1; n <= 9; ++n) {
    const std::string name = "NETMAIL/" + std::to_string(n) + ".MSG";
    const std::string message = dir.read(name);
    const std::uint16_t attribute = attributes[n - 1];
    dir.write(name, message.substr(0, 186) + char(attribute & 0xFF) + char(attribute >> 8) + message.substr(188));
  }
  dir.makeDir("BINK");
  AddSettings(dir, {"BINKLEY: BINK"});
  const ProcessResult traced = RunShell("cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " +
                                        "trace -e trace=openat " + NETSHIP_BINARY + " >/dev/null 2>&1; echo $?");
  ASSERT_EQ(traced.output, "2\n");
  const std::string trace = dir.read("trace");
  std::size_t appends = 0;
  for (std::size_t at = trace.find("lo\", O_"); at != std::string::npos; at = trace.find("lo\", O_", at + 1)) {
    const std::size_t end = trace.find('\n', at);
    appends += trace.substr(at, end - at).find("O_APPEND") != std::string::npos;
  }
  EXPECT_EQ(appends, 3u) << trace;
  const auto flowLines = [&](const char* flow) { return Sorted(FlowLines(dir, flow)); };
  std::vector<std::string> listed = flowLines("BINK/00fa0000.flo");
  for (const char* flow : {"BINK/00fa0000.clo", "BINK/00fa0000.hlo"}) {
    for (const auto& line : flowLines(flow)) listed.push_back(line);
  }
  EXPECT_EQ(Sorted(listed), LinesForOutbound(dir));
  EXPECT_EQ(flowLines("BINK/00fa0000.hlo").size(), 2u);
  EXPECT_EQ(flowLines("BINK/00fa0000.clo").size(), 3u);
  // In the log, every message's packet is named, listed, then its message killed.
  const std::string log = dir.read("NETSHIP.LOG");
  std::size_t messages = 0;
  for (std::size_t at = log.find("New PKT Filename is -> OUT\\"); at != std::string::npos;
       at = log.find("New PKT Filename is -> OUT\\", at + 1), ++messages) {
    const std::size_t nameAt = at + std::string("New PKT Filename is -> OUT\\").size();
    const std::string packet = log.substr(nameAt, log.find('\n', nameAt) - nameAt);
    const std::size_t next = log.find('\n', at) + 1;
    const std::string listedLine = "Listed For Mailer -> " + Absolute(dir, "OUT/" + packet) + "\n";
    EXPECT_EQ(log.compare(next, listedLine.size(), listedLine), 0) << packet << "\n" << log;
    EXPECT_EQ(log.compare(next + listedLine.size(), 7, "Killing"), 0) << packet << "\n" << log;
  }
  EXPECT_EQ(messages, 9u);
}

// What a killed run, a busy mailer or another program left in OUT is
// listed at the start of the next run, once; only packets and bundle copies.
// Packets of another run's waiting under the names a run chooses (the same
// start second, the record gone): each new packet takes the next free name
// and is listed under that name, never under the one it found taken.
TEST(FlowFile, APacketIsListedUnderTheNameItGotNotTheOneItChose) {
  ScratchDir dir;
  const std::vector<MailKind> mail{MailKind::Robot, MailKind::Routed, MailKind::Robot};
  WriteMailSystem(dir, mail);
  dir.makeDir("BINK");
  AddSettings(dir, {"BINKLEY: BINK"});
  const RunOptions atOneSecond{.fakeTime = "2026-03-01 08:00:00", .faults = {}, .actions = {}};
  ASSERT_EQ(RunProgram(dir.path(), "", atOneSecond).exitCode, 2);
  fs::remove(dir.pathOf("OUT/.netship-record"));
  WriteMailSystem(dir, mail);
  AddSettings(dir, {"BINKLEY: BINK"});
  ASSERT_EQ(RunProgram(dir.path(), "", atOneSecond).exitCode, 2);
  EXPECT_EQ(LinesForOutbound(dir).size(), 6u);
  EXPECT_EQ(Sorted(FlowLines(dir)), LinesForOutbound(dir)) << dir.read("NETSHIP.LOG");
}

TEST(FlowFile, RunStartListsWhatWaitsUnlisted) {
  ScratchDir dir;
  WriteMailSystem(dir, {});
  dir.makeDir("BINK");
  AddSettings(dir, {"BINKLEY: BINK"});
  for (const char* name : {"NS000001.PKT", "NS000002.PKT", "NS000003.PKT", "0000ffff.we1", "00FA0001.SUA",
                           "NOTES.TXT", "NS12.PKT", "0000FFFF.XY0", ".netship-1-1.tmp"}) {
    dir.write(std::string("OUT/") + name, "bytes");
  }
  dir.write(kFlow, "^" + Absolute(dir, "OUT/NS000002.PKT") + "\n~" + Absolute(dir, "OUT/NS000003.PKT") +
                       "\n#/elsewhere/other.pkt");

  // Listed now, they count as written by this run: packets and bundles.
  EXPECT_EQ(RunInProcess(dir.path(), ""), 3);
  const std::vector<std::string> expected = {
      "^" + Absolute(dir, "OUT/NS000002.PKT"),
      "~" + Absolute(dir, "OUT/NS000003.PKT"),  // a sent line: a new file of that name is listed anew
      "#/elsewhere/other.pkt",                   // another program's line, without its line end
      "^" + Absolute(dir, "OUT/0000ffff.we1"),
      "^" + Absolute(dir, "OUT/00FA0001.SUA"),
      "^" + Absolute(dir, "OUT/NS000001.PKT"),
      "^" + Absolute(dir, "OUT/NS000003.PKT"),
  };
  EXPECT_EQ(FlowLines(dir), expected);
  // Packets no record tells of go as normal mail, and the log says so.
  const std::vector<std::string> afterHead = ReportLines(dir);
  ASSERT_GE(afterHead.size(), 6u);
  EXPECT_EQ(afterHead[0], "Flavour Not Known, Listed As Normal Mail -> OUT\\NS000001.PKT");
  EXPECT_EQ(afterHead[1], "Flavour Not Known, Listed As Normal Mail -> OUT\\NS000003.PKT");
  EXPECT_EQ(afterHead[2], "Listed For Mailer -> " + Absolute(dir, "OUT/0000ffff.we1"));
}

// The mailer ends its session as a run starts looking for what waits
// unlisted: it deletes the packet it sent and then its flow file, just
// before the run reads that flow file. The packet was listed and is gone:
// nothing waits, and nothing failed.
TEST(FlowFile, APacketTheMailerSendsAsTheRunStartsIsNoFailure) {
  ScratchDir dir;
  WriteMailSystem(dir, {});
  dir.makeDir("BINK");
  AddSettings(dir, {"BINKLEY: BINK"});
  dir.write("OUT/NS000001.PKT", "bytes");
  dir.write(kFlow, "^" + Absolute(dir, "OUT/NS000001.PKT") + "\n");
  platform::ActAtOperation(platform::FileOp::Read, 1, [&dir] {
    fs::remove(dir.pathOf("OUT/NS000001.PKT"));
    fs::remove(dir.pathOf(kFlow));
  }, ".flo");
  EXPECT_EQ(RunInProcess(dir.path(), "", {.strict = true}), 0);
  EXPECT_TRUE(LinesStartingWith(dir, "Not Listed").empty()) << dir.read("NETSHIP.LOG");
  EXPECT_FALSE(dir.exists(kFlow));
}

TEST(FlowFile, BusyFlagIsWaitedForThenTheFilesWaitForTheNextRun) {
  struct Case {
    const char* what;
    std::string flagText;  // what the flag holds before the run
    int freedBeforeTry;    // 0: never freed
    bool listed;
    int ageSeconds = 0;    // how long before the run the flag was written
    bool mailerTakesItBeforeRemoval = false;  // the mailer's flag put in its place just before
  };
  const Case cases[] = {
      {"held by the mailer, freed while waited for", "1234\n", 3, true},
      {"held by the mailer past the wait", "1234\n", 0, false},
      {"the mailer's, however old", "1234\n", 0, false, 3600},
      {"left by a killed run of ours", "netship 2147483000\n", 0, true},
      {"ours by its text, but the run still lives", "netship 1\n", 0, false},
      {"ours, its process id a live process's again, older than a minute", "netship 1\n", 0, true, 61},
      // A power cut kept our flag's name, not its text.
      {"without its text, older than a minute", "", 0, true, 61},
      {"its text lost to NULs, older than a minute", std::string(14, '\0'), 0, true, 61},
      {"without its text, just made (the mailer before its write)", "", 0, false, 5},
      {"left by a killed run of ours, the mailer's taking its place just before the removal",
       "netship 2147483000\n", 0, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShortFlagWait shortWait(5);
    ScratchDir dir;
    MakeNode(dir);
    dir.write(kFlag, c.flagText);
    if (c.ageSeconds > 0) {
      const timespec written = {::time(nullptr) - c.ageSeconds, 0};
      const timespec times[2] = {written, written};
      ASSERT_EQ(::utimensat(AT_FDCWD, dir.pathOf(kFlag).c_str(), times, 0), 0);
    }
    if (c.mailerTakesItBeforeRemoval) {
      const std::string flag = dir.pathOf(kFlag);
      platform::ActAtOperation(platform::FileOp::Delete, 1, [&dir, flag] {
        dir.write("BINK/mailer.tmp", "1234\n");
        fs::rename(dir.pathOf("BINK/mailer.tmp"), flag);
      }, ".bsy");
    }
    if (c.freedBeforeTry > 0) {
      const std::string flag = dir.pathOf(kFlag);
      platform::ActAtOperation(platform::FileOp::Rename, c.freedBeforeTry, [flag] { fs::remove(flag); }, ".bsy");
    }
    EXPECT_EQ(RunInProcess(dir.path(), ""), 3);
    const std::vector<std::string> outbound = LinesForOutbound(dir);
    ASSERT_EQ(outbound.size(), 3u);
    if (c.listed) {
      EXPECT_EQ(Sorted(FlowLines(dir)), outbound);
      EXPECT_FALSE(dir.exists(kFlag));
      EXPECT_TRUE(LinesStartingWith(dir, "Mailer Busy").empty());
      continue;
    }
    EXPECT_TRUE(FlowLines(dir).empty());
    EXPECT_EQ(dir.read(kFlag), c.mailerTakesItBeforeRemoval ? "1234\n" : c.flagText);
    EXPECT_EQ(LinesStartingWith(dir, "Mailer Busy, Not Listed -> ").size(), 3u);
    // The mailer lets go: the next run lists all three at its start, and
    // exits as a run that wrote them, so that the batch polls.
    fs::remove(dir.pathOf(kFlag));
    EXPECT_EQ(RunInProcess(dir.path(), ""), 3);
    EXPECT_EQ(Sorted(FlowLines(dir)), outbound);
  }
}

// A stop signal while the mailer holds the flag ends the wait at once: the
// group of packets in hand is named and the message in hand (the bundle's,
// which completed the group) is done, each file tried once and left
// unlisted, and the next run, with the flag gone, lists them and does the
// rest. The second actor sends
// the signal during the second pause; a wait that went on would reach the
// twentieth try (of 41, 250 ms apart) and leave its mark.
TEST(FlowFile, StopSignalEndsTheWaitForTheFlag) {
  ScratchDir dir;
  MakeNode(dir);
  dir.write(kFlag, "1234\n");
  MailDirs dirs;
  dirs.root = dir.path();
  const MailSnapshot before = TakeMailSnapshot(dirs);
  RunOptions options;
  options.actions = "rename:2:.bsy (sleep 0.05; kill -TERM $PPID) &\nrename:20:.bsy touch WAITED-ON";
  const ProcessResult stopped = RunProgram(dir.path(), "", options);
  EXPECT_EQ(stopped.exitCode, 143) << stopped.output;
  EXPECT_FALSE(dir.exists("WAITED-ON"));
  EXPECT_EQ(dir.read(kFlag), "1234\n");
  EXPECT_TRUE(FlowLines(dir).empty());
  ASSERT_EQ(LinesForOutbound(dir).size(), 3u);
  std::vector<std::string> busy;
  for (const auto& line : LinesForOutbound(dir)) busy.push_back("Mailer Busy, Not Listed -> " + line.substr(1));
  EXPECT_EQ(Sorted(LinesStartingWith(dir, "Mailer Busy, Not Listed -> ")), busy);

  fs::remove(dir.pathOf(kFlag));
  EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 3);
  EXPECT_EQ(Sorted(FlowLines(dir)), LinesForOutbound(dir));
  const MailReport report = CheckMailInvariant(before);
  EXPECT_TRUE(NoHarm(report)) << Describe(report);
  EXPECT_EQ(report.duplicates, 0);
}

// OUTBOUND renamed away during a run and something else put under its name:
// packets and bundle copies still go where the run holds its directory, and
// a line is written only while its path leads to the very file written.
// The rest waits unlisted ("Not Listed -> ", the path the line would have
// named), and a later run lists it where it lies. Nothing outside the mail
// directories is listed, read or changed; nothing is lost or packed twice.
TEST(FlowFile, OutboundReplacedMidRunListsOnlyWhatLiesWhereItsLineLeads) {
  struct Case {
    const char* what;
    const char* replace;  // by the second actor, before the third packet is named
    const char* restore;  // by the sysop before the next run
    int listedFirst;      // of the 8 files the run writes
  };
  const Case cases[] = {
      {"by a directory", "mv OUT OUT.away && mkdir OUT", "rm -r OUT && mv OUT.away OUT", 3},
      {"by a link to an outside directory", "mv OUT OUT.away && ln -s ELSEWHERE OUT", "rm OUT && mv OUT.away OUT", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteMailSystem(dir, {MailKind::Robot, MailKind::Routed, MailKind::Bundle, MailKind::Robot, MailKind::Routed,
                          MailKind::Robot, MailKind::Bundle, MailKind::Routed});
    dir.makeDir("BINK");
    AddSettings(dir, {"BINKLEY: BINK"});
    dir.write("ELSEWHERE/NOTES.TXT", "outside");
    dir.write("ELSEWHERE/0000AAAA.MO0", "outside, named as a bundle copy");
    MailDirs dirs;
    dirs.root = dir.path();
    dirs.outside = "ELSEWHERE";
    const MailSnapshot before = TakeMailSnapshot(dirs);

    RunOptions options;
    options.actions = std::string("rename:3:OUT/NS ") + c.replace;
    const ProcessResult first = RunProgram(dir.path(), "", options);
    EXPECT_EQ(first.exitCode, 3) << first.output;
    ASSERT_EQ(dir.list("OUT.away").size(), 8u);
    std::vector<std::string> written;
    for (const auto& name : dir.list("OUT.away")) written.push_back(Absolute(dir, "OUT/" + name));
    const std::vector<std::string> listed = FlowLines(dir);
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(c.listedFirst));
    for (const auto& line : listed) {
      EXPECT_NE(std::find(written.begin(), written.end(), line.substr(1)), written.end()) << line;
    }
    const auto notListed = LinesStartingWith(dir, "Not Listed -> ");
    EXPECT_EQ(notListed.size(), 8u - c.listedFirst);
    for (const auto& line : notListed) {
      const std::string name = fs::path(line).filename().string();
      EXPECT_EQ(line, "Not Listed -> " + Absolute(dir, "OUT/" + name));
      EXPECT_TRUE(dir.exists("OUT.away/" + name)) << line;
    }
    if (std::string(c.replace).find("mkdir") != std::string::npos) {
      EXPECT_TRUE(dir.list("OUT").empty());
    }

    ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.restore).exitCode, 0);
    fs::remove(dir.pathOf("NETSHIP.LOG"));
    EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 3) << "packets and bundle copies listed";
    EXPECT_EQ(Sorted(FlowLines(dir)), LinesForOutbound(dir));
    EXPECT_EQ(LinesStartingWith(dir, "Listed For Mailer -> ").size(), 8u - c.listedFirst);
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.duplicates, 0);
  }
}

// A failing step leaves the files unlisted, with a line for each, the run
// goes on as without BINKLEY:, and the next run lists them once.
TEST(FlowFile, FailuresLeaveTheFilesForTheNextRun) {
  struct Case {
    const char* what;
    std::string faults;
    std::vector<std::string> config;
    std::string flow;
  };
  const Case cases[] = {
      {"the flow file cannot be opened", "open:1:EACCES:.flo", {}, kFlow},
      {"the lines cannot be written", "write:1:ENOSPC:.flo", {}, kFlow},
      {"the flag cannot be made", "create:1:EACCES:BINK", {}, kFlow},
      {"the zone directory cannot be made", "create:1:EACCES:BINK.003", {"DEST: 3:250/0"}, "BINK.003/00fa0000.flo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeNode(dir, c.config);
    RunOptions options;
    options.faults = c.faults;
    const ProcessResult first = RunProgram(dir.path(), "", options);
    EXPECT_EQ(first.exitCode, 3) << first.output;
    const auto notListed = LinesStartingWith(dir, "Not Listed -> ");
    ASSERT_FALSE(notListed.empty());
    EXPECT_EQ(notListed.front().rfind("Not Listed -> " + Absolute(dir, "OUT/NS"), 0), 0u) << notListed.front();
    EXPECT_FALSE(LinesStartingWith(dir, "Error Detected = ").empty());
    EXPECT_FALSE(dir.exists(fs::path(c.flow).replace_extension(".bsy")));
    RunProgram(dir.path(), "");
    EXPECT_EQ(Sorted(FlowLines(dir, c.flow)), LinesForOutbound(dir));
  }
}

// What another user of the mailer's outbound may plant there: a flow file
// that leads elsewhere (a link, another name for an outside file) or a zone
// directory that is a link. Each is refused with a line naming it, nothing
// outside is written or made, the mail still moves, and once the plant is
// gone the next run lists what waited.
TEST(FlowFile, LinksInTheMailersOutboundAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> config;
    std::string plant;    // a shell command in the scratch directory
    std::string refused;  // the path its line names, from the mailer's outbound on
    std::string flow;     // where the next run lists the files
  };
  const Case cases[] = {
      {"a flow file linked to a file outside", {}, "ln -s ../outside/kept.txt BINK/00fa0000.flo", "BINK/00fa0000.flo",
       kFlow},
      {"a flow file linked to no file yet", {}, "ln -s ../outside/made.txt BINK/00fa0000.flo", "BINK/00fa0000.flo",
       kFlow},
      {"a flow file that is another name of a file outside", {}, "ln outside/kept.txt BINK/00fa0000.flo",
       "BINK/00fa0000.flo", kFlow},
      {"a zone directory linked to a directory outside", {"DEST: 3:250/0"}, "ln -s outside BINK.003", "BINK.003",
       "BINK.003/00fa0000.flo"},
      {"a zone directory linked to no directory yet", {"DEST: 3:250/0"}, "ln -s outside/made BINK.003", "BINK.003",
       "BINK.003/00fa0000.flo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeNode(dir, c.config);
    dir.write("outside/kept.txt", "an outside file\n");
    ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.plant).exitCode, 0);
    const ProcessResult run = RunShell("{ cd '" + dir.path() + "' && " NETSHIP_BINARY " 2>stderr.txt; }");
    EXPECT_EQ(run.exitCode, 3) << run.output;
    const std::string err = dir.read("stderr.txt");
    EXPECT_NE(err.find(c.refused + ": Path/File access error\n"), std::string::npos) << err;
    EXPECT_EQ(dir.list("outside"), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(dir.read("outside/kept.txt"), "an outside file\n");
    const std::vector<std::string> waiting = LinesForOutbound(dir);
    EXPECT_EQ(waiting.size(), 3u);
    EXPECT_EQ(LinesStartingWith(dir, "Not Listed -> ").size(), waiting.size());
    EXPECT_TRUE(LinesStartingWith(dir, "Listed For Mailer -> ").empty());

    fs::remove(dir.pathOf(c.refused));
    EXPECT_EQ(RunProgram(dir.path(), "").exitCode, 3);
    EXPECT_EQ(Sorted(FlowLines(dir, c.flow)), waiting);
  }
}

// A kill at any file operation of a run leaves each file listed at most
// once and only under its final name, complete; the next run lists the rest.
TEST(FlowFile, KillAtAnyStepNeverListsTwiceNorPartial) {
  const auto makeNode = [](const ScratchDir& dir) {
    MakeNode(dir);
    dir.write("OUT/0000AAAA.TU0", "a bundle copy waiting unlisted");
  };
  long operations = 0;
  {
    ScratchDir dir;
    makeNode(dir);
    const long before = platform::OperationsTaken();
    ASSERT_EQ(RunInProcess(dir.path(), ""), 3);
    operations = platform::OperationsTaken() - before;
  }
  for (long n = 1; n <= operations; ++n) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    ScratchDir dir;
    makeNode(dir);
    MailDirs dirs;
    dirs.root = dir.path();
    const MailSnapshot before = TakeMailSnapshot(dirs);
    RunOptions options;
    options.faults = "kill:" + std::to_string(n);
    const ProcessResult killed = RunProgram(dir.path(), "", options);
    ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;
    const std::vector<std::string> listed = FlowLines(dir);
    const std::vector<std::string> outbound = LinesForOutbound(dir);
    for (const auto& line : listed) {
      EXPECT_NE(std::find(outbound.begin(), outbound.end(), line), outbound.end()) << line << " names no final file";
      EXPECT_EQ(std::count(listed.begin(), listed.end(), line), 1) << line;
    }
    RunProgram(dir.path(), "");
    EXPECT_EQ(Sorted(FlowLines(dir)), Sorted(LinesForOutbound(dir)));
    EXPECT_FALSE(dir.exists(kFlag));
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
  }
}
