// Whole runs held against images of what they must leave: the log, the
// screen transcript and every file of the mail tree, byte for byte. A change
// of wording, of step order or of a file's bytes shows as a difference here
// even where no other test looks. NETSHIP_UPDATE_GOLDEN=1 writes the images
// anew (then read the difference before committing it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/mail_system.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kClock = "2026-06-15 09:30:00";

struct GoldenCase {
  const char* name;
  std::vector<MailKind> kinds;
  bool deleteOff;
  std::vector<std::string> extraLines;  // settings added before the NOROUTE section
  std::string faults;
};

std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// Every file under the root but the log, sorted, with its size and a hash.
std::string TreeImage(const ScratchDir& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string relative = fs::relative(entry.path(), dir.path()).string();
    // The node record names the scratch directory, which differs run to run.
    if (relative == "NETSHIP.LOG" || relative == "OUT/.netship-record") continue;
    if (entry.is_directory()) {
      lines.push_back(relative + "/");
      continue;
    }
    const std::string bytes = dir.read(relative);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(bytes)));
    lines.push_back(relative + " " + std::to_string(bytes.size()) + " " + hash);
  }
  std::sort(lines.begin(), lines.end());
  std::string image;
  for (const auto& line : lines) image += line + "\n";
  return image;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

TEST(GoldenRuns, WholeRunsLeaveTheirImages) {
  const std::vector<MailKind> mix = MailMix(4, 3, 1, 2);
  const std::vector<GoldenCase> cases = {
      {"robot_routed_bundle", mix, false, {}, ""},
      {"delete_off", mix, true, {}, ""},
      {"debug", mix, false, {"DEBUG:ON"}, ""},
      {"debug_delete_off", mix, true, {"DEBUG:ON"}, ""},
      // A packet write that fails, and a lock on a message held elsewhere.
      {"faults", mix, false, {}, "write:3:ENOSPC:OUT,lock:5:EACCES:NETMAIL"},
  };
  const bool update = std::getenv("NETSHIP_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteMailSystem(dir, c.kinds, c.deleteOff, true);
    AddSettings(dir, c.extraLines);
    const ProcessResult run = RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = c.faults, .actions = {}});
    const std::string image = "== exit " + std::to_string(run.exitCode) + "\n== log\n" + dir.read("NETSHIP.LOG") +
                              "== transcript\n" + run.output + "== tree\n" + TreeImage(dir);
    const std::string path = std::string(NETSHIP_SOURCE_DIR) + "/tests/golden/" + c.name + ".txt";
    if (update) {
      std::ofstream(path, std::ios::binary) << image;
      continue;
    }
    const std::string expected = ReadFile(path);
    ASSERT_FALSE(expected.empty()) << "no image at " << path << " (NETSHIP_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(image, expected) << "the run differs from " << path;
  }
}
