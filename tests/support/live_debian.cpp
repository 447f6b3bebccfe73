/*
 * Starts systemd-nspawn as a child process, finds the pid its systemd has on the host, and reaches
 * into the container through that pid: files through /proc, commands through nsenter. The
 * constructor sets log_, nspawn_ and init_ in that order, and run, write and waitUntil need init_.
 * Both a failed boot and the destructor end in shutDown. The free functions check the host, build
 * the package and read the README's commands.
 */
#include "support/live_debian.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

// The cache sits beside the program under test, in the build tree.
std::string CacheDir() { return std::filesystem::path(NETSHIP_BINARY).parent_path().string() + "/live-systemd"; }

std::string Script() { return NETSHIP_SOURCE_DIR "/tests/support/live-debian.sh"; }

// Trailing newlines go first, so "built\n/x/deb\n" gives "/x/deb"; with no newline left, npos + 1
// is 0 and the whole text is returned.
std::string LastLine(const std::string& text) {
  std::string line = text.substr(0, text.find_last_not_of('\n') + 1);
  return line.substr(line.find_last_of('\n') + 1);
}

// With WNOHANG, waitpid gives 0 only while the child still runs. An error such as ECHILD, a child
// already reaped, counts as exited too.
bool Exited(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::vector<std::string> ReadmeRecipe() {
  std::ifstream in(NETSHIP_SOURCE_DIR "/README.md");
  std::vector<std::string> lines;
  bool inRecipe = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("To put it to work", 0) == 0) inRecipe = true;
    if (!inRecipe) continue;
    if (line.rfind("    ", 0) == 0) lines.push_back(line.substr(4));
    // Blank lines before the first command are passed over; the first empty one after it ends the
    // recipe.
    if (!lines.empty() && line.empty()) break;
  }
  return lines;
}

// The anchors keep the edit to whole lines: "NODE:  1" becomes "NODE: 7", while "NODE: 12" stays.
const char* const kSysopEditor =
    "#!/bin/sh\n"
    "sed -i -e 's/^NODE: *1$/NODE: 7/' -e 's/^; PKTPWD: secret$/PKTPWD: Secret7/' \"$1\"\n";

std::string WhyNoLiveDebian() {
  if (::geteuid() != 0) return "boots a container: needs root";
  for (const char* tool : {"systemd-nspawn", "debootstrap", "nsenter"}) {
    if (RunShell(std::string("command -v ") + tool).exitCode != 0) {
      return std::string(tool) + " is missing: make deps installs it";
    }
  }
  return "";
}

std::string LiveDebianPackageDir() {
  const ProcessResult built = RunShell("'" + Script() + "' deb '" + CacheDir() + "'");
  if (built.exitCode != 0) throw std::runtime_error("make deb failed:\n" + built.output);
  return LastLine(built.output);
}

LiveDebian::LiveDebian(const std::string& packageDir) {
  const ProcessResult root = RunShell("'" + Script() + "' root '" + CacheDir() + "'");
  if (root.exitCode != 0) throw std::runtime_error("debootstrap failed:\n" + root.output);
  log_ = CacheDir() + "/boot-" + std::to_string(::getpid()) + ".log";
  std::filesystem::remove(log_);
  // The root stays as debootstrap made it: every write goes to the layer of
  // memory, so boots side by side need no lock on it. A host whose PID 1 is
  // not systemd starts nspawn only without registering the machine and in
  // the caller's own unit.
  nspawn_ = SpawnProgram({"env", "SYSTEMD_NSPAWN_LOCK=0", "systemd-nspawn", "--quiet", "--register=no", "--keep-unit",
                          "--private-network", "--volatile=overlay", "--machine=netship-live",
                          "--bind-ro=" + packageDir + ":/srv/deb", "--directory=" + LastLine(root.output), "--boot"},
                         log_);
  if (nspawn_ < 0) throw std::runtime_error("systemd-nspawn did not start");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // pgrep fails until nspawn has a child named exactly systemd, so init_ stays -1 and the loop
  // asks again.
  while (init_ < 0 && std::chrono::steady_clock::now() < deadline) {
    const ProcessResult child = RunShell("pgrep -P " + std::to_string(nspawn_) + " -x systemd");
    if (child.exitCode == 0) init_ = std::stoi(child.output);
    if (init_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Until its manager answers and the boot is done, asked again and again:
  // is-system-running --wait has been seen waiting on past the boot's end.
  const ProcessResult up =
      init_ < 0 ? ProcessResult{}
                : waitUntil("state=$(systemctl is-system-running || true); echo $state; "
                            "test \"$state\" = running -o \"$state\" = degraded",
                            std::chrono::seconds(120));
  // A degraded system, one with a failed unit, still counts as booted.
  if (init_ < 0 || up.exitCode != 0) {
    std::ifstream in(log_);
    const std::string boot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The destructor does not run when a constructor throws, so the container is stopped here,
    // after the log is read, since shutDown removes it.
    shutDown();
    throw std::runtime_error("the container did not boot: " + up.output + "\n" + boot);
  }
}

LiveDebian::~LiveDebian() { shutDown(); }

void LiveDebian::shutDown() {
  // Besides making a second call harmless, this keeps kill from getting -1, which would signal
  // every process the caller may signal.
  if (nspawn_ < 0) return;
  // nspawn asks the container's systemd to shut down; a container that
  // hangs is killed.
  ::kill(nspawn_, SIGTERM);
  if (!Exited(nspawn_, std::chrono::seconds(30))) {
    ::kill(nspawn_, SIGKILL);
    // Reaps the killed child, so that no zombie stays behind.
    Exited(nspawn_, std::chrono::seconds(10));
  }
  nspawn_ = -1;
  std::filesystem::remove(log_);
}

// The script travels as a file, which spares it another round of shell quoting. The counter is
// shared by all instances, so each step has its own name, and set -e ends a script at its first
// failing command.
ProcessResult LiveDebian::run(const std::string& script) const {
  static int steps = 0;
  const std::string name = "/root/step-" + std::to_string(++steps) + ".sh";
  write(name, "set -e\ncd /root\n" + script + "\n");
  return RunShell("nsenter --target " + std::to_string(init_) +
                  " --all env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "
                  "LANG=C.UTF-8 /bin/sh " + name + " </dev/null");
}

// The path must be absolute: with init_ 4321, "/root/a" becomes "/proc/4321/root/root/a", the file
// as the container's own mounts show it.
void LiveDebian::write(const std::string& path, const std::string& bytes, mode_t mode) const {
  const std::string outside = "/proc/" + std::to_string(init_) + "/root" + path;
  std::filesystem::create_directories(std::filesystem::path(outside).parent_path());
  {
    // The inner block closes the stream, so the bytes are written out before the mode is set and a
    // script is run.
    std::ofstream out(outside, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(outside.c_str(), mode);
}

ProcessResult LiveDebian::waitUntil(const std::string& check, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ProcessResult result = run(check);
    // The time is looked at only after a check, so there is at least one, and a slow check can
    // outlast the limit.
    if (result.exitCode == 0 || std::chrono::steady_clock::now() >= deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}
