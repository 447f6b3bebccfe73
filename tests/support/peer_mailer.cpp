/*
 * Runs binkd as a real peer, either as a server or for a single poll, from a configuration written
 * here. WriteMailerNode comes first, since MailerServer and PollOnce both start binkd with the
 * configuration path it returns. Both share WaitFor, which polls a child up to a limit, and Stop,
 * which ends one that overstays.
 */
#include "support/peer_mailer.h"

#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>


namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPollStep{20};

// The exit code once the process ended within the limit, otherwise nothing.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Death by a signal gives 128 plus its number, so SIGTERM gives 143.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    // Tested after waitpid, so that a limit of 0 still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  // Tests whether there is a result, not its value: an exit code of 0 counts as ended too.
  if (WaitFor(pid, std::chrono::seconds(5))) return;
  ::kill(pid, SIGKILL);
  // Reaps the killed child, which would otherwise stay a zombie.
  WaitFor(pid, std::chrono::seconds(5));
}

// Makes a real connection and drops it at once, so the server sees a short empty call.
bool TakesConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool OnPath(const std::string& program) {
  // Fixed directories instead of PATH, which for ordinary users may lack the sbin ones.
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

bool PeerMailerInstalled() { return OnPath("binkd"); }

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // With port 0 the kernel picks a free one at bind, and getsockname tells which.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  // The socket is closed by now so that a server can bind the port; nothing reserves it any
  // longer.
  return ntohs(address.sin_port);
}

MailerNode WriteMailerNode(const std::string& root, const std::string& address, int listenPort,
                           const std::string& linkAddress, const std::string& linkHost,
                           const std::string& sessionPassword) {
  // Absolute, so that the paths in the configuration hold from whatever directory binkd starts.
  const std::string dir = fs::absolute(root).string();
  for (const char* sub : {"outb", "inb", "tmp"}) fs::create_directories(dir + "/" + sub);
  MailerNode node;
  node.address = address;
  node.outbound = dir + "/outb";
  node.inbound = dir + "/inb";
  node.configPath = dir + "/binkd.cfg";
  node.logPath = dir + "/binkd.log";
  // "2:250/1" gives "2", the zone the outbound is declared for.
  const std::string zone = address.substr(0, address.find(':'));
  // An existing configuration is replaced. The stream closes on return, so binkd finds the file
  // complete.
  std::ofstream config(node.configPath);
  config << "domain fidonet " << node.outbound << " " << zone << "\n"
         << "address " << address << "@fidonet\n"
         << "sysname \"Node " << address << "\"\nsysop \"Sysop\"\nlocation \"Loopback\"\n"
         << "nodeinfo 115200,TCP,BINKP\n"
         << "log " << node.logPath << "\nloglevel 6\nconlog 0\n"
         << "bindaddr 127.0.0.1\niport " << listenPort << "\n"
         << "inbound " << node.inbound << "\ninbound-nonsecure " << node.inbound << "\n"
         << "temp-inbound " << dir << "/tmp\n"
         << "node " << linkAddress << "@fidonet " << linkHost << " " << sessionPassword << "\n";
  return node;
}

MailerServer::MailerServer(const MailerNode& node, int port) {
  // What binkd prints goes to a file beside the log that it writes itself.
  pid_ = SpawnProgram({"binkd", "-s", "-q", node.configPath}, node.logPath + ".out");
  if (pid_ < 0) throw std::runtime_error("binkd did not start");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Only the port is asked, so it has to be the listenPort the node was written with.
  while (!TakesConnections(port)) {
    // The limit of 0 looks once, so a server that quit early ends the wait without using up the 5
    // s.
    if (WaitFor(pid_, std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline) {
      // A constructor that throws gets no destructor call, so the stopping is done here.
      Stop(pid_);
      pid_ = -1;
      throw std::runtime_error("binkd does not listen on port " + std::to_string(port));
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

MailerServer::~MailerServer() {
  if (pid_ > 0) Stop(pid_);
}

int PollOnce(const MailerNode& node, const std::string& linkAddress, int limitSeconds) {
  std::vector<std::string> arguments = {"binkd", "-p", "-q"};
  // Goes in before the configuration path, which stays the last argument.
  if (!linkAddress.empty()) arguments.insert(arguments.end(), {"-P", linkAddress});
  arguments.push_back(node.configPath);
  const pid_t pid = SpawnProgram(arguments, node.logPath + ".out");
  // A failed start gives the same -1 as a poll that was stopped.
  if (pid < 0) return -1;
  if (const auto exitCode = WaitFor(pid, std::chrono::seconds(limitSeconds))) return *exitCode;
  Stop(pid);
  return -1;
}
