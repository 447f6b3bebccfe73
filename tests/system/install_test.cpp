// Installation from the build directory: the program and its manual page
// under the prefix, or under a staging root, and the page rendering cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace {

const std::string kBuildDir = std::filesystem::path(NETSHIP_BINARY).parent_path().string();

// cmake --install with an optional staging root; false when it fails.
bool Install(const std::string& prefix, const std::string& destdir) {
  const std::string environment = destdir.empty() ? "env -u DESTDIR " : "env DESTDIR='" + destdir + "' ";
  const ProcessResult result = RunShell(environment + "cmake --install '" + kBuildDir + "' --prefix '" + prefix + "'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.exitCode == 0;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

}  // namespace

TEST(Install, ProgramAndPageUnderThePrefixOrAStagingRoot) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string prefix, destdir, root;  // root: where the prefix lands
  };
  const Case cases[] = {
      {"prefix", dir.pathOf("local"), "", dir.pathOf("local")},
      {"staged", "/usr", dir.pathOf("stage"), dir.pathOf("stage") + "/usr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!Install(c.prefix, c.destdir)) continue;
    const std::string program = c.root + "/bin/netship";
    EXPECT_TRUE(IsExecutableFile(program));
    EXPECT_EQ(FileBytes(c.root + "/share/man/man1/netship.1"), FileBytes(NETSHIP_SOURCE_DIR "/docs/netship.1"));
    // The installed program runs: an empty configuration, nothing to do.
    ScratchDir work;
    WriteConfig(work, "netship.cfg", {});
    EXPECT_EQ(RunShell("cd '" + work.path() + "' && '" + program + "'").exitCode, 0);
    EXPECT_TRUE(work.exists("NETSHIP.LOG"));
  }
  EXPECT_FALSE(dir.exists("usr")) << "the staged install went outside its root";
}

TEST(Install, ManualPageRendersWithoutWarnings) {
  if (RunShell("command -v groff && command -v man").exitCode != 0) GTEST_SKIP() << "groff or man is missing";
  ScratchDir dir;
  ASSERT_TRUE(Install(dir.pathOf("usr"), ""));
  const std::string page = dir.pathOf("usr/share/man/man1/netship.1");

  // Every warning groff knows of; the group sends only its messages here.
  EXPECT_EQ(RunShell("{ groff -ww -man -Tutf8 '" + page + "' >/dev/null; }").output, "");
  EXPECT_EQ(RunShell("{ MANWIDTH=80 man --warnings -l '" + page + "' >/dev/null; }").output, "");
  if (RunShell("command -v mandoc").exitCode == 0) {
    EXPECT_EQ(RunShell("mandoc -Tlint '" + page + "'").output, "");
  }

  const ProcessResult shown = RunShell("MANWIDTH=80 man -l '" + page + "'");
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "CONFIGURATION", "   NOROUTE section",
                              "PATHS ON LINUX", "SCREEN AND LOG", "EXIT STATUS", "SAFETY", "FILES", "SERVICE", "EXAMPLE"}) {
    EXPECT_NE(shown.output.find("\n" + std::string(heading) + "\n"), std::string::npos) << heading;
  }
  // Each configuration key with the form of its value.
  for (const char* key : {"OUTBOUND: dir", "NETMAIL: dir", "PACKETS: dir", "AREAMGR: name", "FILEMGR: name",
                          "ZONE: n, NET: n, NODE: n", "DEST: zone:net/node", "DEBUG:ON", "DELETE:OFF",
                          "LOGFILE: file", "NOROUTE:"}) {
    EXPECT_NE(shown.output.find("\n       " + std::string(key) + "\n"), std::string::npos) << key;
  }
  // The example is the Debian package's layout: each of its paths is one
  // the package's example configuration sets.
  const std::string example = shown.output.substr(shown.output.find("\nEXAMPLE\n"));
  const std::string packaged = FileBytes(NETSHIP_SOURCE_DIR "/debian/examples/netship.cfg");
  for (const char* key : {"NETMAIL:", "OUTBOUND:", "PACKETS:", "BINKLEY:", "LOGFILE:"}) {
    const std::size_t at = example.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    std::string path = example.substr(at + std::string(key).size());
    path = path.substr(path.find('/'), path.find('\n') - path.find('/'));
    EXPECT_NE(packaged.find(path), std::string::npos) << key << " " << path;
  }
}
