/*
 * Gives the tests real directories to work in and several ways to run the program over them. A
 * test fills a ScratchDir, often with NodeConfig lines through WriteConfig, then runs the program
 * as a child process through the shell or directly inside the test process. Afterwards it reads
 * back the files, cuts the log into lines, or looks at the screen model an in-process run left
 * behind. The working directory, TMPDIR and the screen are shared by the whole process, so helpers
 * that change the first two put them back.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "output/cp437.h"
#include "output/screen.h"
#include "platform/process/console.h"
#include "platform/fault_seam.h"
#include "run/run.h"

namespace fs = std::filesystem;

// The temporary directory is looked up at each construction, from TMPDIR when it is set; this is
// what lets ScratchInMemory redirect later directories, while existing ones stay where they are.
ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& parent) {
  std::string pattern = (fs::path(parent) / "netship-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer and holds the
  // real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken permissions away from the directory; without them remove_all could not
  // empty it. Errors go into a code because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::pathOf(const std::string& relative) const { return path_ + "/" + relative; }

void ScratchDir::write(const std::string& relative, const std::string& bytes) const {
  const fs::path target = pathOf(relative);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty asks exists().
std::string ScratchDir::read(const std::string& relative) const {
  std::ifstream in(pathOf(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool ScratchDir::exists(const std::string& relative) const {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(pathOf(relative).c_str(), &info) == 0;
}

void ScratchDir::makeDir(const std::string& relative) const { fs::create_directories(pathOf(relative)); }

std::vector<std::string> ScratchDir::list(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pathOf(relative))) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".netship-record", 0) != 0) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

extern char** environ;

namespace {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the text, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Does not wait for the child: the caller has to reap the process id it gets. The argv pointers
// borrow from the arguments, which outlive the call.
pid_t SpawnProgram(const std::vector<std::string>& arguments, const std::string& outputPath) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // File actions run in the order added, so standard error copies the output file only after
  // standard output has been opened on it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

ProcessResult RunShell(const std::string& command) {
  ProcessResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A signal death is reported the way a shell does it: SIGKILL, signal 9, gives 137 whether the
  // shell itself died or passed on its child's status.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult RunProgram(const std::string& dir, const std::string& commandTail, const RunOptions& options) {
  std::string command = "cd " + ShellQuote(dir) + " && ";
  if (!options.fakeTime.empty()) {
    command += "NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0 faketime -f " +
               ShellQuote(options.fakeTime) + " ";
  }
  if (!options.faults.empty() || !options.actions.empty()) {
    // Rebuilds the command so the plans stand before any faketime prefix and are inherited through
    // it. With fakeTime "+5" and faults "kill:7" it reads: cd, NETSHIP_FAULTS='kill:7'
    // NETSHIP_ACTIONS='', the faketime part, then the fault-injection program.
    command = "cd " + ShellQuote(dir) + " && NETSHIP_FAULTS=" + ShellQuote(options.faults) +
              " NETSHIP_ACTIONS=" + ShellQuote(options.actions) + " " + command.substr(command.find("&& ") + 3) +
              NETSHIP_FAULTY_BINARY;
  } else {
    command += NETSHIP_BINARY;
  }
  // The tail is left unquoted, so the shell splits and expands it; callers quote what must stay
  // whole.
  if (!commandTail.empty()) command += " " + commandTail;
  return RunShell(command);
}

int RunInProcess(const std::string& dir, const std::string& commandTail, const RunChoices& choices) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  const int exitCode = RunNetShip(commandTail, choices);
  // A fault plan is process-wide state too, cleared here so that it cannot reach the next test.
  platform::ClearFaults();
  fs::current_path(previous);
  return exitCode;
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // Only the pair CR LF ends a line; a lone CR or LF stays in the text. "a\r\n\r\nb" gives "a",
    // "" and "b".
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> ReportLines(const ScratchDir& dir, const std::string& logName) {
  const auto lines = CrLfLines(dir.read(logName));
  int rules = 0;
  size_t at = 0;
  while (at < lines.size() && rules < 2) rules += lines[at++] == std::string(76, '=');
  // The index already stands past the second rule. With fewer than two rules it has reached the
  // end, and the result is empty.
  return {lines.begin() + static_cast<long>(at), lines.end()};
}

std::vector<std::string> MessageLines(const ScratchDir& dir, const std::string& messagePath) {
  const auto lines = CrLfLines(dir.read("NETSHIP.LOG"));
  const auto examining = std::find(lines.begin(), lines.end(), "Examaning Message -> " + messagePath);
  if (examining == lines.end()) return {"(no Examaning line)"};
  // Takes everything to the end of the log, so the lines of messages examined later follow this
  // message's own.
  std::vector<std::string> own(examining + 1, lines.end());
  if (examining != lines.begin() && examining[-1].rfind("MESSAGE BODY EXCEEDS", 0) == 0) {
    own.insert(own.begin(), examining[-1]);
  }
  return own;
}

void WriteConfig(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& lines) {
  std::string content;
  for (const auto& line : lines) content += line + "\r\n";
  dir.write(name, content);
}

std::vector<std::string> NodeConfig(const std::vector<std::string>& extra, const NodeShape& shape) {
  std::vector<std::string> lines;
  const auto put = [&](const char* key, const std::string& value) {
    // Numbers are never empty as text, so NET and NODE are written even when 0.
    if (!value.empty()) lines.push_back(key + value);
  };
  put("NETMAIL: ", shape.netmail);
  put("OUTBOUND: ", shape.outbound);
  put("PACKETS: ", shape.packets);
  put("ZONE: ", "2");
  put("NET: ", std::to_string(shape.net));
  put("NODE: ", std::to_string(shape.node));
  put("DEST: ", shape.dest);
  put("AREAMGR: ", shape.areaManager);
  put("FILEMGR: ", shape.fileManager);
  lines.insert(lines.end(), extra.begin(), extra.end());
  return lines;
}

ScratchInMemory::ScratchInMemory() {
  // An unset TMPDIR leaves previous_ without a value, distinct from one set to empty, so the
  // destructor knows whether to restore or unset it.
  if (const char* old = std::getenv("TMPDIR")) previous_ = old;
  if (::access("/dev/shm", W_OK | X_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
}

ScratchInMemory::~ScratchInMemory() {
  if (previous_) {
    ::setenv("TMPDIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

std::string RowText(int row) {
  std::string text;
  // Rows count from 1 and the array from 0: row 25 reads index 24.
  for (const Cell& cell : screen.cells[static_cast<std::size_t>(row - 1)]) text.push_back(static_cast<char>(cell.character));
  return text;
}

std::string Cp437TextToUtf8(std::string_view text) {
  std::string result;
  // Where char is signed, byte 0xC4 would be -60; the cast makes it 196 before the lookup.
  for (char c : text) result.append(Cp437ToUtf8(static_cast<std::uint8_t>(c)));
  return result;
}

std::string ShownRow(int row) {
  std::string text = RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
