// The node's record as someone else wrote it: whoever may write OUTBOUND
// can write it too, with lines whose checks are sound, naming files inside
// and outside the mail directories by their true marks. Such a record may
// make a run do no more than a stray file in OUTBOUND could: nothing
// outside the mail directories is touched or listed, no message goes that
// is in no packet, no file of another program goes, no name is given again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kClock = "2026-06-15 09:30:00";
constexpr const char* kRecord = "OUT/.netship-record";
constexpr const char* kDropped = "Node Record Step Dropped -> OUT\\.netship-record (";

std::string Sealed(const std::string& body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(body)));
  return body + crc;
}

// A sealed line with its last words taken off and sealed again: a step as
// an older record wrote it.
std::string WithoutLastWords(const std::string& line, int words) {
  std::string body = line.substr(0, line.rfind(' '));
  for (int n = 0; n < words; ++n) body = body.substr(0, body.rfind(' '));
  return Sealed(body);
}

// The scene every case plays in: a robot message (1), one for a NOROUTE
// net that stays (2), a bundle's announcement (3) with its bundle; beside
// the mail directories a secret, a copy of a stored message and an empty
// file; in OUTBOUND another program's file, a packet of an earlier run
// (of another message), and a file under a working name of the run's form.
struct Scene {
  ScratchDir dir;
  MailDirs dirs;
  std::string earlierPacket;

  Scene() {
    WriteMailSystem(dir, {MailKind::Routed});
    AddSettings(dir, {"BINKLEY: binkley"});
    dir.makeDir("binkley");
    EXPECT_EQ(RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}}).exitCode, 2);
    earlierPacket = dir.list("OUT").front();
    dirs = WriteMailSystem(dir, {MailKind::Robot, MailKind::Refused, MailKind::Bundle});
    AddSettings(dir, {"BINKLEY: binkley"});
    dirs.outside = "outside";
    dir.write("outside/secret", "root-only secret\n");
    dir.write("outside/1.msg", dir.read("NETMAIL/" + MessageName(0)));
    dir.write("outside/empty", "");
    dir.write("OUT/nodelist.zip", dir.read("PACKETS/B0000000.MO0"));
    dir.write("OUT/.netship-1-1.tmp", "planted under a working name");
    fs::create_directory_symlink("../outside", dir.pathOf("PACKETS/link"));
  }

  std::string Message(int n) const { return "NETMAIL/" + MessageName(static_cast<std::size_t>(n - 1)); }

  FileMark Mark(const std::string& relative) const {
    struct stat info {};
    EXPECT_EQ(::stat(dir.pathOf(relative).c_str(), &info), 0) << relative;
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  }

  std::uint32_t Crc(const std::string& relative) const { return Crc32(dir.read(relative)); }

  PacketStep Packet(const std::string& working, const std::string& packet, const std::string& bytesOf,
                    const std::string& message, bool kill = true) const {
    return {working,  packet, static_cast<std::int64_t>(dir.read(bytesOf).size()), Crc(bytesOf),
            message, Mark(message), kill, 0};
  }

  BundleStep Bundle(const std::string& copy, const std::string& source, const std::string& sourceFile,
                    const std::string& message) const {
    return {copy, source, Mark(sourceFile), message, Mark(message), 0, 0};
  }
};

// Appends lines to the record the first run left, under its own head or
// under the head of an older version.
void Plant(const Scene& scene, const std::string& lines, int version) {
  std::string record = scene.dir.read(kRecord);
  if (version == 1) {
    const std::string head = record.substr(0, record.find('\n'));
    std::string body = head.substr(0, head.rfind(' '));
    body.replace(body.find(" 2 "), 3, " 1 ");
    record = Sealed(body);
  }
  scene.dir.write(kRecord, record + lines);
}

std::string FlowLines(const ScratchDir& dir) {
  std::string lines;
  for (const auto& name : dir.list("binkley")) lines += dir.read("binkley/" + name);
  return lines;
}

}  // namespace

TEST(HostileRecord, StepsNoRunWroteTouchNothingOutsideAndDisposeOfNoMessage) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::string (*lines)(const Scene& scene);
    bool dropped;  // a line names the record and the step
    int version = 2;
  };
  const Case cases[] = {
      {"a working name that climbs out of OUTBOUND",
       [](const Scene& s) { return PacketLine(s.Packet("../outside/secret", "NS000001.PKT", "outside/secret", s.Message(1))); },
       true},
      {"a working name that is an absolute path",
       [](const Scene& s) {
         return PacketLine(s.Packet(s.dir.pathOf("outside/secret"), "NS000001.PKT", "outside/secret", s.Message(1)));
       },
       true},
      {"a packet name that climbs out of OUTBOUND",
       [](const Scene& s) {
         return PacketLine(s.Packet(".netship-1-1.tmp", "../outside/moved", "OUT/.netship-1-1.tmp", s.Message(1)));
       },
       true},
      {"a packet's message outside NETMAIL",
       [](const Scene& s) {
         return PacketLine(s.Packet(".netship-1-1.tmp", "NS000002.PKT", "OUT/.netship-1-1.tmp", "outside/1.msg"));
       },
       true},
      {"a packet's message that climbs out of NETMAIL",
       [](const Scene& s) {
         PacketStep step = s.Packet(".netship-1-1.tmp", "NS000002.PKT", "OUT/.netship-1-1.tmp", "outside/1.msg");
         step.messageHostPath = "NETMAIL/../outside/1.msg";
         return PacketLine(step);
       },
       true},
      {"sizes no packet has",
       [](const Scene& s) {
         PacketStep huge = s.Packet(".netship-1-1.tmp", "NS000003.PKT", "OUT/.netship-1-1.tmp", s.Message(1));
         huge.size = std::int64_t{1} << 36;
         PacketStep largest = huge;
         largest.size = INT64_MAX;
         return PacketLine(huge) + PacketLine(largest);
       },
       true},
      {"a packet of another message to kill a message it does not hold",
       [](const Scene& s) {
         return PacketLine(s.Packet(".netship-1-9.tmp", s.earlierPacket, "OUT/" + s.earlierPacket, s.Message(2)));
       },
       true},
      {"a packet of another message to mark a message it does not hold",
       [](const Scene& s) {
         return PacketLine(
             s.Packet(".netship-1-9.tmp", s.earlierPacket, "OUT/" + s.earlierPacket, s.Message(2), false));
       },
       true},
      {"a copy name that climbs out of OUTBOUND",
       [](const Scene& s) {
         return BundleLine(s.Bundle("../outside/secret", "B0000000.MO0", "PACKETS/B0000000.MO0", s.Message(3)));
       },
       true},
      {"a copy name with DOS separators",
       [](const Scene& s) {
         return BundleLine(s.Bundle("..\\outside\\secret", "B0000000.MO0", "PACKETS/B0000000.MO0", s.Message(3)));
       },
       true},
      {"a bundle that climbs out of PACKETS, emptied",
       [](const Scene& s) { return BundleLine(s.Bundle("B0000000.MO0", "../outside/empty", "outside/empty", s.Message(3))); },
       true},
      {"a bundle as an absolute path, emptied",
       [](const Scene& s) {
         return BundleLine(s.Bundle("B0000000.MO0", s.dir.pathOf("outside/empty"), "outside/empty", s.Message(3)));
       },
       true},
      {"a bundle reached through a link below PACKETS, emptied",
       [](const Scene& s) { return BundleLine(s.Bundle("B0000000.MO0", "link/empty", "outside/empty", s.Message(3))); },
       false},
      {"a bundle's message outside NETMAIL",
       [](const Scene& s) {
         return BundleLine(s.Bundle("B0000000.MO0", "B0000000.MO0", "PACKETS/B0000000.MO0", "outside/1.msg"));
       },
       true},
      {"another program's file in OUTBOUND as the copy, by its true marks",
       [](const Scene& s) {
         BundleStep step = s.Bundle("nodelist.zip", "B0000000.MO0", "PACKETS/B0000000.MO0", s.Message(3));
         step.copyDevice = s.Mark("OUT/nodelist.zip").device;
         step.copyInode = s.Mark("OUT/nodelist.zip").inode;
         return BundleLine(step);
       },
       false},
      {"an older record's step naming another program's file in OUTBOUND",
       [](const Scene& s) {
         return WithoutLastWords(
             BundleLine(s.Bundle("nodelist.zip", "PACKETS/B0000000.MO0", "PACKETS/B0000000.MO0", s.Message(3))), 2);
       },
       true, 1},
      {"every name held for the day",
       [](const Scene&) {
         std::string lines;
         for (int lead = 0; lead < 100; ++lead) {
           lines += NamesLine({lead * 10000, lead * 10000 + 9999, 1781515800});
         }
         return lines;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    const ScratchDir& dir = scene.dir;
    // The copy's bytes and date are the bundle's; only its owner tells it
    // from ours, and only a root test can give it another.
    fs::last_write_time(dir.pathOf("OUT/nodelist.zip"), fs::last_write_time(dir.pathOf("PACKETS/B0000000.MO0")));
    if (root) {
      ASSERT_EQ(::chown(dir.pathOf("OUT/nodelist.zip").c_str(), 12345, 12345), 0);
    }
    if (!root && std::string(c.what).find("true marks") != std::string::npos) continue;
    Plant(scene, c.lines(scene), c.version);
    const MailSnapshot before = TakeMailSnapshot(scene.dirs);
    const std::vector<std::string> outside = dir.list("outside");

    for (int run = 0; run < 2; ++run) {
      const ProcessResult result = RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}});
      EXPECT_GE(result.exitCode, 0) << result.output;
      EXPECT_LE(result.exitCode, 3) << result.output;
    }
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.lost, 0) << Describe(report);
    EXPECT_GE(report.kept, 1) << Describe(report);  // message 2, never packed
    EXPECT_EQ(dir.list("outside"), outside);
    EXPECT_TRUE(dir.exists("OUT/nodelist.zip"));
    const std::string flow = FlowLines(dir);
    for (const char* never : {"outside", "nodelist", ".netship", "secret"}) {
      EXPECT_EQ(flow.find(never), std::string::npos) << never << " listed:\n" << flow;
    }
    const std::string log = dir.read("NETSHIP.LOG");
    EXPECT_EQ(log.find(kDropped) != std::string::npos, c.dropped) << log;
    if (std::string(c.what) == "every name held for the day") {
      EXPECT_NE(log.find("All Packet Names of This Run Tried"), std::string::npos) << log;
      std::vector<std::string> packets;
      for (const auto& name : dir.list("OUT")) {
        if (name.rfind("NS", 0) == 0) packets.push_back(name);
      }
      EXPECT_EQ(packets, std::vector<std::string>{scene.earlierPacket});
    }
  }
}

// Whatever stands under the record's name that is no file of ours (a link,
// a directory, a FIFO, a second link to another file, another user's file)
// is renamed aside unread, and the mail moves; where it cannot even be
// renamed the run ends and says which file.
TEST(HostileRecord, ARecordThatIsNoFileOfOursIsSetAsideUnreadAndTheMailMoves) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    void (*plant)(const ScratchDir& dir);
    bool needsRoot;
  };
  const Case cases[] = {
      {"a symbolic link", [](const ScratchDir& d) { fs::create_symlink("../outside/secret", d.pathOf(kRecord)); }, false},
      {"a directory", [](const ScratchDir& d) { d.makeDir(kRecord); }, false},
      {"a FIFO", [](const ScratchDir& d) { ASSERT_EQ(::mkfifo(d.pathOf(kRecord).c_str(), 0600), 0); }, false},
      {"a second link to another file",
       [](const ScratchDir& d) { fs::create_hard_link(d.pathOf("outside/secret"), d.pathOf(kRecord)); }, false},
      {"another user's file",
       [](const ScratchDir& d) {
         d.write(kRecord, "NETSHIP-RECORD\n");
         ASSERT_EQ(::chown(d.pathOf(kRecord).c_str(), 12345, 12345), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    ScratchDir dir;
    MailDirs dirs = WriteMailSystem(dir, {MailKind::Robot, MailKind::Routed});
    dirs.outside = "outside";
    dir.write("outside/secret", "root-only secret\n");
    c.plant(dir);
    const MailSnapshot before = TakeMailSnapshot(dirs);
    const ProcessResult run = RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(dir.read("NETSHIP.LOG").find("Node Record Not A File Of Ours, Set Aside As -> OUT\\.netship-record-"),
              std::string::npos)
        << dir.read("NETSHIP.LOG");
    const MailReport report = CheckMailInvariant(before);
    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.packedOnce, 2) << Describe(report);
    EXPECT_EQ(dir.read("outside/secret"), "root-only secret\n");
  }

  // Neither readable nor to be renamed aside: nothing is packed without
  // the names of earlier runs, and the line says which file.
  ScratchDir dir;
  const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, {MailKind::Robot}));
  dir.makeDir(kRecord);
  const ProcessResult run =
      RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = "rename:1:13:.netship-record", .actions = {}});
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_NE(run.output.find("netship: cannot read node record OUT/.netship-record: not a file of ours"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(CheckMailInvariant(before).kept, 1);
}
