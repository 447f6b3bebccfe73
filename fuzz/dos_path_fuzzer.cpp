// DOS paths of any bytes through the host mapping, and the check that keeps
// a bundle named by a message's subject inside PACKETS. The first byte picks
// one of a few PACKETS settings; the rest is the path. Whatever the path, the
// mapping keeps its rules and the check never lets through a file that lies
// outside PACKETS, however links and ".." lead there.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "config/settings.h"
#include "fuzz_scratch.h"
#include "netmail/transfer_bundle.h"
#include "platform/process/console.h"
#include "platform/directories/dos_path.h"

namespace fs = std::filesystem;

namespace {

std::string root;
std::string packetsSettings[3];
// The files and directories that really lie under each PACKETS setting.
std::set<std::pair<dev_t, ino_t>> inside[3];

std::string DosUpper(const std::string& hostPath) {
  std::string dos;
  for (char c : hostPath) dos += c == '/' ? '\\' : ((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  return dos;
}

// Real entries only: a link is no file under PACKETS, whatever it names.
std::set<std::pair<dev_t, ino_t>> EntriesUnder(const std::string& dir) {
  std::set<std::pair<dev_t, ino_t>> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) found.insert({info.st_dev, info.st_ino});
  }
  return found;
}

void SetUpTree() {
  fs::create_directories(root + "/PACKETS/Sub");
  fs::create_directories(root + "/OUTSIDE");
  fs::create_directories(root + "/PACKETSX");
  WriteBytes(root + "/PACKETS/A.MO0", "bundle");
  WriteBytes(root + "/PACKETS/Sub/b.tu1", "inner bundle");
  WriteBytes(root + "/OUTSIDE/KEEP.TXT", "outside");
  WriteBytes(root + "/PACKETSX/NEAR.MO0", "a sibling whose name starts like PACKETS");
  WriteBytes(root + "/NETSHIP.CFG", "settings");
  fs::create_symlink("../OUTSIDE/KEEP.TXT", root + "/PACKETS/OUTLINK");
  fs::create_symlink("../OUTSIDE", root + "/PACKETS/DIRLINK");
  fs::create_symlink("A.MO0", root + "/PACKETS/INLINK");
  fs::create_symlink("../A.MO0", root + "/PACKETS/Sub/UPLINK");
  fs::create_symlink("../NOWHERE", root + "/PACKETS/DANGLING");

  packetsSettings[0] = "PACKETS\\";
  packetsSettings[1] = "C:" + DosUpper(root) + "\\PACKETS\\";
  packetsSettings[2] = "PACKETS\\SUB\\";
  inside[0] = inside[1] = EntriesUnder(root + "/PACKETS");
  inside[2] = EntriesUnder(root + "/PACKETS/Sub");
}

void CheckMapping(std::string_view path) {
  const std::string backslashed = platform::BackslashSeparators(std::string(path));
  if (backslashed.size() != path.size() || backslashed.find('/') != std::string::npos) {
    FuzzFailure("BackslashSeparators left a slash or changed the length");
  }
  const std::string host = platform::HostPath(path);
  if (host.empty()) FuzzFailure("HostPath gave an empty path");
  if (host.find('\\') != std::string::npos) FuzzFailure("HostPath left a backslash: " + host);
  // A drive letter only says that the path starts at the root.
  const std::string tail(path);
  if (platform::HostPath("C:" + tail) != platform::HostPath("\\" + tail)) FuzzFailure("a drive letter is not the root");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  KeepArtifactsInStartDirectory(argc, argv);
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  root = MakeFuzzScratchDir();
  SetUpTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int which = data[0] % 3;
  std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
  EnterDirectory(root);
  CheckMapping(path);

  // A subject reaches the check as field text: no NUL is left in it.
  for (char& c : path) c = c == '\0' ? ' ' : c;
  settings = Settings{};
  settings.packetsDir = packetsSettings[which];
  platform::File source;
  const bool accepted = OpenBundleSource(source, path);
  struct stat info {};
  if (accepted && (::fstat(source.fd, &info) != 0 || inside[which].count({info.st_dev, info.st_ino}) == 0)) {
    FuzzFailure("the check let through a file outside PACKETS: " + path);
  }
  platform::Close(source);
  settings = Settings{};
  LeaveDirectory();
  return 0;
}
