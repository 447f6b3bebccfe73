/*
 * Creates the scratch directory of a fuzz process and does the file work the targets share. What
 * must outlive a call sits in file-level variables: the root for the exit handler, the starting
 * directory between EnterDirectory and LeaveDirectory, and the argument vector handed back to
 * libFuzzer. KeepArtifactsInStartDirectory reads the current directory, so it has to run before
 * the first EnterDirectory. FuzzFailure ends in abort(), which skips exit handlers, so the scratch
 * files of a failed check stay on disk.
 */
#include "fuzz_scratch.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string scratchRoot;
std::string startDirectory;
std::vector<std::string> addedArguments;
std::vector<char*> arguments;

void RemoveScratchRoot() {
  std::error_code ignored;
  fs::remove_all(scratchRoot, ignored);
}

}  // namespace

std::string MakeFuzzScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/netship-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  // Made absolute because the targets change directory later, and a relative TMPDIR would then
  // lead elsewhere.
  scratchRoot = fs::absolute(pattern).string();
  std::atexit(RemoveScratchRoot);
  return scratchRoot;
}

void KeepArtifactsInStartDirectory(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).rfind("-artifact_prefix=", 0) == 0) return;
  }
  addedArguments.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(addedArguments.back().data());
  // argv ends in a null pointer that argc leaves out: 3 arguments become 5 entries and an argc of
  // 4.
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
}

void EnterDirectory(const std::string& path) {
  // Holds one level only; a second EnterDirectory before LeaveDirectory would lose the first
  // start.
  startDirectory = fs::current_path().string();
  fs::current_path(path);
}

void LeaveDirectory() { fs::current_path(startDirectory); }

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) FuzzFailure("cannot write the scratch file " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool PathExists(const std::string& path) {
  // lstat does not follow links, so a dangling link still exists here.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void EmptyDirectory(const std::string& path) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored)) fs::remove_all(entry.path(), ignored);
}

void FuzzFailure(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}
