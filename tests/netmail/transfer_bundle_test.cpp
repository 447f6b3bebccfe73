// Mail bundles announced to the uplink, through whole runs: the lines of the
// announcing message, and every file of the mail system afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/fault_seam.h"
#include "platform/files/file.h"
#include "support/message_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr timespec kBundleTime = {1700000000, 123456789};

using Snapshot = std::map<std::string, std::string>;

// Files are told apart by length and content digest, so a mismatch reads
// short.
std::string Digest(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
}

// Every file, link and directory under the scratch dir but the log and the
// node's record.
Snapshot TakeSnapshot(const ScratchDir& dir) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = fs::relative(entry.path(), dir.path()).string();
    if (name == "NETSHIP.LOG" || entry.path().filename() == ".netship-record") continue;
    if (entry.is_symlink()) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name] = "directory";
    } else {
      files[name] = Digest(dir.read(name));
    }
  }
  return files;
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

void SetBundleTime(const ScratchDir& dir, const std::string& name) {
  const timespec times[2] = {kBundleTime, kBundleTime};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.pathOf(name).c_str(), times, 0), 0);
}

timespec LastWrite(const ScratchDir& dir, const std::string& name) {
  struct stat info {};
  ::stat(dir.pathOf(name).c_str(), &info);
  return info.st_mtim;
}

// The lines one message gave, from its "Examaning Message -> " line to the
// next message's.
std::vector<std::string> LinesOf(const ScratchDir& dir, const std::string& messagePath) {
  const auto lines = CrLfLines(dir.read("NETSHIP.LOG"));
  auto at = std::find(lines.begin(), lines.end(), "Examaning Message -> " + messagePath);
  if (at == lines.end()) return {"no lines for " + messagePath};
  std::vector<std::string> own;
  while (++at != lines.end() && at->rfind("Examaning Message -> ", 0) != 0) own.push_back(*at);
  return own;
}

// A mail system whose PACKETS directory holds a bundle, one in a
// subdirectory, a deeper empty directory, a link leading out of it and a
// directory link leading up, with a file just outside it and a link to the
// whole directory beside it.
void MakeMailSystem(const ScratchDir& dir, size_t bundleSize, const char* packets,
                    const std::vector<std::string>& extraConfig, const char* outbound = "FD\\OUT") {
  WriteConfig(dir, "netship.cfg",
              NodeConfig(extraConfig, {.outbound = outbound != nullptr ? outbound : "",
                                       .packets = packets != nullptr ? packets : ""}));
  dir.makeDir("FD/OUT");
  dir.makeDir("FD/PKT/SUB/DEEP");
  dir.write("FD/PKT/0000FFFF.MO0", Bytes(bundleSize));
  dir.write("FD/PKT/SUB/0000FFFE.MO0", Bytes(300));
  dir.write("FD/SECRET.DAT", "not a bundle");
  fs::create_symlink("../SECRET.DAT", dir.pathOf("FD/PKT/LINK.MO0"));
  fs::create_directory_symlink("..", dir.pathOf("FD/PKT/UP"));
  fs::create_directory_symlink("PKT", dir.pathOf("FD/LINKED"));
  SetBundleTime(dir, "FD/PKT/0000FFFF.MO0");
  SetBundleTime(dir, "FD/PKT/SUB/0000FFFE.MO0");
}

void WriteMessage(const ScratchDir& dir, const std::string& name, const std::string& toUserName,
                  const std::string& subject) {
  TestMessage message;
  message.toUserName = toUserName;
  message.subject = subject;
  dir.write("NETMAIL/" + name, StoredMessageBytes(message));
}

const std::string kDestined = "Message Destined To -> 250/0";
const std::string kCopyError = "!ERROR DURING COPY PROCESS!";

}  // namespace

TEST(TransferBundle, AnnouncementOutcomes) {
  struct Case {
    const char* what;
    std::string subject;
    std::vector<std::string> lines;  // after "Examaning Message -> "
    std::string source;              // host path of the bundle moved; empty: every file stays
    std::string target;
    int exitCode;
    size_t bundleSize = 1000;
    std::vector<std::string> extraConfig = {};
    const char* packets = "FD\\PKT";
    const char* outbound = "FD\\OUT";  // nullptr: the current directory
  };
  const std::string moving = "MOVING Bundle -> ";
  const std::string example = "FD\\PKT\\0000FFFF.MO0";
  const std::vector<std::string> exampleLines = {kDestined, moving + example + " -> FD\\OUT\\0000FFFF.MO0",
                                                 "Truncating -> " + example, "Killing Message -> NETMAIL\\1.MSG"};
  const std::string bundle = "FD/PKT/0000FFFF.MO0";
  const std::string copy = "FD/OUT/0000FFFF.MO0";
  const Case cases[] = {
      // The message has no FileAttached bit: the subject alone decides.
      {"the example", example, exampleLines, bundle, copy, 1},
      {"an empty bundle", example, exampleLines, bundle, copy, 1, 0},
      {"one full chunk", example, exampleLines, bundle, copy, 1, 65536},
      {"a full chunk and one byte", example, exampleLines, bundle, copy, 1, 65537},
      {"DELETE:OFF still kills", example, exampleLines, bundle, copy, 1, 1000, {"DELETE:OFF"}},
      {"lower case keeps its case in the target", "fd\\pkt\\0000ffff.mo0",
       {kDestined, moving + "fd\\pkt\\0000ffff.mo0 -> FD\\OUT\\0000ffff.mo0", "Truncating -> fd\\pkt\\0000ffff.mo0",
        "Killing Message -> NETMAIL\\1.MSG"},
       bundle, "FD/OUT/0000ffff.mo0", 1},
      {"slashes match backslashes", "FD/PKT/0000FFFF.MO0",
       {kDestined, moving + "FD/PKT/0000FFFF.MO0 -> FD\\OUT\\0000FFFF.MO0", "Truncating -> FD/PKT/0000FFFF.MO0",
        "Killing Message -> NETMAIL\\1.MSG"},
       bundle, copy, 1},
      {"a subdirectory of PACKETS", "FD\\PKT\\SUB\\0000FFFE.MO0",
       {kDestined, moving + "FD\\PKT\\SUB\\0000FFFE.MO0 -> FD\\OUT\\0000FFFE.MO0",
        "Truncating -> FD\\PKT\\SUB\\0000FFFE.MO0", "Killing Message -> NETMAIL\\1.MSG"},
       "FD/PKT/SUB/0000FFFE.MO0", "FD/OUT/0000FFFE.MO0", 1},
      {"PACKETS set with slashes", example, exampleLines, bundle, copy, 1, 1000, {}, "FD/PKT"},
      {"PACKETS itself a link", "FD\\LINKED\\0000FFFF.MO0",
       {kDestined, moving + "FD\\LINKED\\0000FFFF.MO0 -> FD\\OUT\\0000FFFF.MO0", "Truncating -> FD\\LINKED\\0000FFFF.MO0",
        "Killing Message -> NETMAIL\\1.MSG"},
       bundle, copy, 1, 1000, {}, "FD\\LINKED"},
      {"PACKETS not configured", example, {kDestined}, "", "", 0, 1000, {}, nullptr},
      {"no such bundle", "FD\\PKT\\MISSING.MO0",
       {kDestined, moving + "FD\\PKT\\MISSING.MO0 -> FD\\OUT\\MISSING.MO0", kCopyError}, "", "", 0},
      {"a reply prefix", "Re: " + example, {kDestined, moving + "Re: " + example + " -> FD\\OUT\\0000FFFF.MO0", kCopyError},
       "", "", 0},
      {"dot-dot out of PACKETS", "FD\\PKT\\..\\SECRET.DAT",
       {kDestined, moving + "FD\\PKT\\..\\SECRET.DAT -> FD\\OUT\\SECRET.DAT", kCopyError}, "", "", 0},
      {"a link out of PACKETS", "FD\\PKT\\LINK.MO0",
       {kDestined, moving + "FD\\PKT\\LINK.MO0 -> FD\\OUT\\LINK.MO0", kCopyError}, "", "", 0},
      {"a directory link out of PACKETS", "FD\\PKT\\UP\\SECRET.DAT",
       {kDestined, moving + "FD\\PKT\\UP\\SECRET.DAT -> FD\\OUT\\SECRET.DAT", kCopyError}, "", "", 0},
      // Both would name an existing directory and so stop the run.
      {"a dot-dot target name", "FD\\PKT\\SUB\\DEEP\\..",
       {kDestined, moving + "FD\\PKT\\SUB\\DEEP\\.. -> FD\\OUT\\..", kCopyError}, "", "", 0},
      {"a drive form out of the current directory", "FD\\PKT\\C:..",
       {kDestined, moving + "FD\\PKT\\C:.. -> C:..", kCopyError}, "", "", 0, 1000, {}, "FD\\PKT", nullptr},
      {"an empty target name", "FD\\PKT\\SUB\\", {kDestined, moving + "FD\\PKT\\SUB\\ -> FD\\OUT\\", kCopyError}, "",
       "", 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MakeMailSystem(dir, c.bundleSize, c.packets, c.extraConfig, c.outbound);
    WriteMessage(dir, "1.MSG", "Uplink", c.subject);
    const Snapshot before = TakeSnapshot(dir);

    EXPECT_EQ(RunInProcess(dir.path(), ""), c.exitCode) << c.what;
    EXPECT_EQ(LinesOf(dir, "NETMAIL\\1.MSG"), c.lines) << c.what;
    Snapshot expected = before;
    if (!c.source.empty()) {
      expected.erase("NETMAIL/1.MSG");
      expected[c.target] = before.at(c.source);
      expected[c.source] = Digest("");
      const timespec copied = LastWrite(dir, c.target);
      EXPECT_EQ(copied.tv_sec, kBundleTime.tv_sec) << c.what;
      EXPECT_EQ(copied.tv_nsec, kBundleTime.tv_nsec) << c.what;
    }
    EXPECT_EQ(TakeSnapshot(dir), expected) << c.what;
  }
}

// A bundle under one of the mailer's control names would steer the mailer
// once in its outbound (a flow file naming an outside file to send and
// delete, a flag no run removes): it is neither copied, emptied nor listed,
// and its message waits. Names that only look alike move as bundles.
TEST(TransferBundle, ControlNamesOfTheMailerAreNoBundles) {
  struct Case {
    const char* name;
    bool moved;
  };
  const Case cases[] = {
      {"00fa0000.flo", false}, {"00FA0000.CLO", false}, {"00fa0000.Hut", false}, {"00fa0000.out", false},
      {"00fa0000.bsy", false}, {"00fa0000.CSY", false}, {"00fa0000.try", false}, {"00fa0000.hld", false},
      {"00fa0000.req", false}, {"A.B.ilo", false},      {"00fa0000.lo", true},   {"00fa0000.flow", true},
      {"00fa0000.fl", true},   {"00fa0000.bsx", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeMailSystem(dir, 1000, "FD\\PKT", {"BINKLEY: FD\\BINK"});
    dir.makeDir("FD/BINK");
    const std::string bundle = std::string("FD/PKT/") + c.name;
    dir.write(bundle, "^" + dir.pathOf("FD/SECRET.DAT") + "\n");
    const std::string subject = std::string("FD\\PKT\\") + c.name;
    WriteMessage(dir, "1.MSG", "Uplink", subject);
    const Snapshot before = TakeSnapshot(dir);
    bool opened = false;  // not even opened: nothing outside is read on a subject's word
    platform::ActAtOperation(platform::FileOp::Open, 1, [&opened] { opened = true; }, bundle);

    EXPECT_EQ(RunInProcess(dir.path(), ""), c.moved ? 1 : 0);
    EXPECT_EQ(opened, c.moved);
    const std::string moving = "MOVING Bundle -> " + subject + " -> FD\\OUT\\" + c.name;
    if (!c.moved) {
      EXPECT_EQ(LinesOf(dir, "NETMAIL\\1.MSG"), (std::vector<std::string>{kDestined, moving, kCopyError}));
      EXPECT_EQ(TakeSnapshot(dir), before);
      continue;
    }
    EXPECT_EQ(Digest(dir.read(std::string("FD/OUT/") + c.name)), before.at(bundle));
    EXPECT_EQ(dir.read(bundle), "");
    EXPECT_FALSE(dir.exists("NETMAIL/1.MSG"));
  }
}

// Any name present in outbound is taken: the run stops at once, packets
// already written stay, and later messages wait for the next run.
TEST(TransferBundle, ExistingTargetStopsTheRun) {
  struct Case {
    const char* what;
    void (*takeName)(const ScratchDir&);
  };
  const Case cases[] = {
      {"a file", [](const ScratchDir& dir) { dir.write("FD/OUT/0000FFFF.MO0", "older"); }},
      {"a directory", [](const ScratchDir& dir) { dir.makeDir("FD/OUT/0000FFFF.MO0"); }},
      {"a dangling link",
       [](const ScratchDir& dir) { fs::create_symlink("../GONE", dir.pathOf("FD/OUT/0000FFFF.MO0")); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeMailSystem(dir, 1000, "FD\\PKT", {});
    c.takeName(dir);
    WriteMessage(dir, "1.MSG", "AreaFix", "%LIST");
    WriteMessage(dir, "2.MSG", "Uplink", "FD\\PKT\\0000FFFF.MO0");
    WriteMessage(dir, "3.MSG", "AreaFix", "%HELP");
    const Snapshot before = TakeSnapshot(dir);

    EXPECT_EQ(RunInProcess(dir.path(), ""), 136) << c.what;
    EXPECT_EQ(LinesOf(dir, "NETMAIL\\2.MSG"),
              (std::vector<std::string>{kDestined, "!ERROR DURING COPY PROCESS! -=- DESTINATION FILE EXISTS"}))
        << c.what;
    Snapshot after = TakeSnapshot(dir);
    size_t packets = 0;
    for (auto at = after.begin(); at != after.end();) {
      const bool packet = at->first.rfind("FD/OUT/NS", 0) == 0;
      packets += packet;
      at = packet ? after.erase(at) : std::next(at);
    }
    EXPECT_EQ(packets, 1u) << c.what;
    Snapshot expected = before;
    expected.erase("NETMAIL/1.MSG");
    EXPECT_EQ(after, expected) << c.what;
  }
}

TEST(TransferBundle, BundlesAndPacketsTogetherExitWithThree) {
  const char* orders[][2] = {{"AreaFix", "Uplink"}, {"Uplink", "AreaFix"}};
  for (const auto& order : orders) {
    ScratchDir dir;
    MakeMailSystem(dir, 1000, "FD\\PKT", {});
    WriteMessage(dir, "1.MSG", order[0], order[0] == std::string("Uplink") ? "FD\\PKT\\0000FFFF.MO0" : "%LIST");
    WriteMessage(dir, "2.MSG", order[1], order[1] == std::string("Uplink") ? "FD\\PKT\\0000FFFF.MO0" : "%LIST");
    EXPECT_EQ(RunInProcess(dir.path(), ""), 3) << order[0];
    EXPECT_EQ(dir.read("FD/OUT/0000FFFF.MO0"), Bytes(1000)) << order[0];
  }
}

// A copy that does not reach the disk whole leaves no target behind, and the
// bundle and its message stay for the next run. The copy's failure is told
// by its two lines alone, with no error report between them.
TEST(TransferBundle, FailedCopyLeavesEveryFileAsItWas) {
  struct Case {
    const char* what;
    platform::FileOp op;
    int nth;
    int err;
    const char* pathPart;
  };
  const Case cases[] = {
      {"the source cannot be opened", platform::FileOp::Open, 1, EACCES, "FD/PKT"},
      {"the target cannot be created", platform::FileOp::Create, 1, ENOSPC, "FD/OUT"},
      {"a write after the first chunk", platform::FileOp::Write, 2, ENOSPC, "FD/OUT"},
      {"a read after the first chunk", platform::FileOp::Read, 2, EIO, "FD/PKT"},
      {"the flush of the copy", platform::FileOp::Flush, 1, EIO, "FD/OUT"},
      {"the flush of the outbound directory", platform::FileOp::Flush, 2, EIO, "FD/OUT"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeMailSystem(dir, 100000, "FD\\PKT", {});
    WriteMessage(dir, "1.MSG", "Uplink", "FD\\PKT\\0000FFFF.MO0");
    const Snapshot before = TakeSnapshot(dir);
    platform::InjectFault(c.op, c.nth, c.err, c.pathPart);

    EXPECT_EQ(RunInProcess(dir.path(), ""), 0) << c.what;
    EXPECT_EQ(LinesOf(dir, "NETMAIL\\1.MSG"),
              (std::vector<std::string>{kDestined, "MOVING Bundle -> FD\\PKT\\0000FFFF.MO0 -> FD\\OUT\\0000FFFF.MO0",
                                        kCopyError}))
        << c.what;
    EXPECT_EQ(TakeSnapshot(dir), before) << c.what;
  }
}

namespace {

// Bundle copies made as the system allows for the rest of a scope.
struct SystemCopyFor {
  explicit SystemCopyFor(platform::SystemCopy way) { platform::SetSystemCopy(way); }
  ~SystemCopyFor() { platform::SetSystemCopy(platform::SystemCopy::AsItComes); }
  SystemCopyFor(const SystemCopyFor&) = delete;
  SystemCopyFor& operator=(const SystemCopyFor&) = delete;
};

struct CopyWay {
  const char* what;
  platform::SystemCopy way;
};
const CopyWay kCopyWays[] = {
    {"inside the system", platform::SystemCopy::AsItComes},
    {"through the buffer, the system refusing", platform::SystemCopy::Refused},
    {"each chunk cut short by the system", platform::SystemCopy::CutShort},
};

// Counts the calls of op on paths holding pathPart, up to 64 of them.
void CountCalls(platform::FileOp op, const char* pathPart, int& calls) {
  for (int n = 1; n <= 64; ++n) platform::ActAtOperation(op, n, [&calls] { ++calls; }, pathPart);
}

}  // namespace

// Whichever way the bytes go, the copy is the bundle's, with its date, and
// the seam sees each chunk of 65,536 bytes as one read and, when it holds
// any byte, one write, so that a fault at the n-th one fails the same chunk.
TEST(TransferBundle, CopiesAlikeInsideTheSystemAndThroughTheBuffer) {
  const size_t sizes[] = {0, 65535, 65536, 65537, 70000, 1 << 20};
  for (const CopyWay& way : kCopyWays) {
    const SystemCopyFor copying(way.way);
    for (const size_t size : sizes) {
      SCOPED_TRACE(std::string(way.what) + ", " + std::to_string(size) + " bytes");
      ScratchDir dir;
      MakeMailSystem(dir, size, "FD\\PKT", {});
      WriteMessage(dir, "1.MSG", "Uplink", "FD\\PKT\\0000FFFF.MO0");
      int reads = 0;
      int writes = 0;
      CountCalls(platform::FileOp::Read, "FD/PKT/0000FFFF", reads);
      CountCalls(platform::FileOp::Write, "FD/OUT/0000FFFF", writes);

      EXPECT_EQ(RunInProcess(dir.path(), ""), 1);
      EXPECT_EQ(dir.read("FD/OUT/0000FFFF.MO0"), Bytes(size));
      const timespec copied = LastWrite(dir, "FD/OUT/0000FFFF.MO0");
      EXPECT_EQ(copied.tv_sec, kBundleTime.tv_sec);
      EXPECT_EQ(copied.tv_nsec, kBundleTime.tv_nsec);
      EXPECT_EQ(dir.read("FD/PKT/0000FFFF.MO0"), "");
      EXPECT_EQ(reads, static_cast<int>(size / 65536 + 1));
      EXPECT_EQ(writes, static_cast<int>((size + 65535) / 65536));
    }
  }
}

// A read or write that fails in the middle of a copy through the buffer, or
// after the system copied part of its chunk, fails the copy as it does
// inside the system: no target, every file as it was.
TEST(TransferBundle, FailedChunksLeaveEveryFileAsItWasWhateverTheWay) {
  struct Case {
    const char* what;
    platform::FileOp op;
    const char* pathPart;
    int err;
  };
  const Case faults[] = {
      {"the second read", platform::FileOp::Read, "FD/PKT", EIO},
      {"the second write", platform::FileOp::Write, "FD/OUT", ENOSPC},
  };
  for (const CopyWay& way : kCopyWays) {
    const SystemCopyFor copying(way.way);
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(way.what) + ", " + fault.what);
      ScratchDir dir;
      MakeMailSystem(dir, 100000, "FD\\PKT", {});
      WriteMessage(dir, "1.MSG", "Uplink", "FD\\PKT\\0000FFFF.MO0");
      const Snapshot before = TakeSnapshot(dir);
      platform::InjectFault(fault.op, 2, fault.err, fault.pathPart);

      EXPECT_EQ(RunInProcess(dir.path(), ""), 0);
      EXPECT_EQ(LinesOf(dir, "NETMAIL\\1.MSG"),
                (std::vector<std::string>{kDestined, "MOVING Bundle -> FD\\PKT\\0000FFFF.MO0 -> FD\\OUT\\0000FFFF.MO0",
                                          kCopyError}));
      EXPECT_EQ(TakeSnapshot(dir), before);
    }
  }
}

namespace {

// The program in dir, the fault-injection program when a second actor is
// armed, ended after 20 seconds: 124 then tells a run that blocked.
int RunBounded(const ScratchDir& dir, const std::string& actions) {
  const std::string program =
      actions.empty() ? std::string(NETSHIP_BINARY) : "env NETSHIP_ACTIONS='" + actions + "' " + NETSHIP_FAULTY_BINARY;
  return RunShell("cd '" + dir.path() + "' && timeout 20 " + program).exitCode;
}

}  // namespace

// Other programs at work in PACKETS and outbound, and subjects naming what
// is no bundle: nothing outside the mail directories is read into outbound,
// emptied or changed, and no subject stops the run. Each case runs as a
// program (the release program, or the fault-injection one with the second
// actor) and in process.
TEST(TransferBundle, OtherProgramsAndHostileSubjects) {
  struct Case {
    const char* what;
    const char* subject;
    const char* setUp;    // shell command in the scratch dir before the run
    const char* actions;  // the second actor, as NETSHIP_ACTIONS takes it
    bool moved;           // the bundle was copied and emptied, its message deleted
    std::string bundleAfter = {};  // what FD/PKT/0000FFFF.MO0 reads as then; empty: as before
    bool needsRoot = false;
  };
  const std::string appended = Bytes(100000) + "more";
  const Case cases[] = {
      {"the bundle replaced by a link out between the target test and its use", "FD\\PKT\\0000FFFF.MO0", "",
       "attributes:1:FD/OUT/0000FFFF.MO0 rm FD/PKT/0000FFFF.MO0 && ln -s ../SECRET.DAT FD/PKT/0000FFFF.MO0", true},
      {"the bundle replaced by a link out before its open", "FD\\PKT\\0000FFFF.MO0", "",
       "open:1:FD/PKT rm FD/PKT/0000FFFF.MO0 && ln -s ../SECRET.DAT FD/PKT/0000FFFF.MO0", false, "not a bundle"},
      {"a link made meanwhile under the name of a missing bundle", "FD\\PKT\\NEW.MO0", "",
       "open:1:FD/PKT ln -s ../SECRET.DAT FD/PKT/NEW.MO0", false},
      {"a hard link to a file outside", "FD\\PKT\\HARD.MO0", "ln FD/SECRET.DAT FD/PKT/HARD.MO0", "", false},
      // Not even opened: opening a device can act on it.
      {"a file outside named through ..", "FD\\PKT\\..\\SECRET.DAT", "",
       "open:1:SECRET echo opened > FD/OUT/OPENED", false},
      {"a FIFO", "FD\\PKT\\FIFO.MO0", "mkfifo FD/PKT/FIFO.MO0", "", false},
      {"a link to /dev/zero", "FD\\PKT\\ZERO.MO0", "ln -s /dev/zero FD/PKT/ZERO.MO0", "", false},
      {"a character device", "FD\\PKT\\ZERO.MO0", "mknod FD/PKT/ZERO.MO0 c 1 5", "", false, {}, true},
      {"a missing bundle whose name waits in outbound", "FD\\PKT\\GONE.MO0", "echo waiting > FD/OUT/GONE.MO0", "",
       false},
      {"a tosser appending while the bundle is copied", "FD\\PKT\\0000FFFF.MO0", "",
       "read:2:FD/PKT printf more >> FD/PKT/0000FFFF.MO0", false, appended},
      {"a tosser appending after the copy is named", "FD\\PKT\\0000FFFF.MO0", "",
       "flush:2:FD/OUT printf more >> FD/PKT/0000FFFF.MO0", false, appended},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    for (const bool inProcess : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inProcess ? ", in process" : ", as a program"));
      ScratchDir dir;
      MakeMailSystem(dir, 100000, "FD\\PKT", {});
      WriteMessage(dir, "1.MSG", "Uplink", c.subject);
      if (*c.setUp != '\0') {
        ASSERT_EQ(RunShell("cd '" + dir.path() + "' && " + c.setUp).exitCode, 0);
      }
      const std::vector<std::string> outboundBefore = dir.list("FD/OUT");
      const std::string message = dir.read("NETMAIL/1.MSG");

      int exitCode = 0;
      if (inProcess) {
        if (*c.actions != '\0') {
          ASSERT_TRUE(platform::ArmActionPlan(c.actions));
        }
        exitCode = RunInProcess(dir.path(), "");
      } else {
        exitCode = RunBounded(dir, c.actions);
      }
      ASSERT_NE(exitCode, 124) << "the run blocked";
      EXPECT_EQ(exitCode, c.moved ? 1 : 0);
      const std::string subject = c.subject;
      const std::string name = subject.substr(subject.rfind('\\') + 1);
      const std::string moving = std::string("MOVING Bundle -> ") + c.subject + " -> FD\\OUT\\" + name;
      const std::vector<std::string> movedLines = {kDestined, moving, "Truncating -> " + subject,
                                                   "Killing Message -> NETMAIL\\1.MSG"};
      const std::vector<std::string> refusedLines = {kDestined, moving, kCopyError};
      EXPECT_EQ(LinesOf(dir, "NETMAIL\\1.MSG"), c.moved ? movedLines : refusedLines);
      EXPECT_EQ(dir.read("FD/SECRET.DAT"), "not a bundle");
      if (c.moved) {
        EXPECT_EQ(Digest(dir.read("FD/OUT/" + name)), Digest(Bytes(100000)));
        EXPECT_FALSE(dir.exists("NETMAIL/1.MSG"));
      } else {
        EXPECT_EQ(dir.list("FD/OUT"), outboundBefore);
        EXPECT_EQ(dir.read("NETMAIL/1.MSG"), message);
        EXPECT_EQ(Digest(dir.read("FD/PKT/0000FFFF.MO0")), Digest(c.bundleAfter.empty() ? Bytes(100000) : c.bundleAfter));
      }
    }
  }
}

// A file system that tells a watch nothing of some writers: an overlay
// whose upper directory a tosser writes beside it. A bundle that arrives so
// during the run, in other letter case than its subject, is found all the
// same, and moved in the same run.
TEST(TransferBundle, BundleWrittenWithoutAnEventIsFound) {
  ScratchDir dir;
  MakeMailSystem(dir, 1000, "FD\\OV\\PKT", {});
  for (const char* made : {"LOWER", "UPPER/PKT", "WORK", "FD/OV"}) dir.makeDir(made);
  dir.write("UPPER/PKT/0000FFFF.MO0", Bytes(1000));
  WriteMessage(dir, "1.MSG", "Uplink", "FD\\OV\\PKT\\0000FFFF.MO0");
  WriteMessage(dir, "2.MSG", "Uplink", "FD\\OV\\PKT\\0000FFFE.MO0");
  const std::string mount = "mount -t overlay overlay -o lowerdir=LOWER,upperdir=UPPER,workdir=WORK FD/OV";
  if (RunShell("cd '" + dir.path() + "' && unshare -rm sh -c '" + mount + "'").exitCode != 0) {
    GTEST_SKIP() << "no overlay can be mounted here";
  }
  // After the first bundle's listing, before the second message is read.
  const std::string actions = "open:1:NETMAIL/2 printf 1234 > UPPER/PKT/0000fffe.mo0";
  const ProcessResult run = RunShell("cd '" + dir.path() + "' && unshare -rm sh -c '" + mount +
                                     " && NETSHIP_ACTIONS=\"" + actions + "\" exec " + NETSHIP_FAULTY_BINARY + "'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(LinesOf(dir, "NETMAIL\\2.MSG"),
            (std::vector<std::string>{kDestined, "MOVING Bundle -> FD\\OV\\PKT\\0000FFFE.MO0 -> FD\\OUT\\0000FFFE.MO0",
                                      "Truncating -> FD\\OV\\PKT\\0000FFFE.MO0", "Killing Message -> NETMAIL\\2.MSG"}));
  EXPECT_EQ(dir.read("FD/OUT/0000FFFE.MO0"), "1234");
  EXPECT_EQ(dir.read("FD/OUT/0000FFFF.MO0"), Bytes(1000));
  EXPECT_EQ(dir.read("UPPER/PKT/0000fffe.mo0"), "");
}
