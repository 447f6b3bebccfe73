// Debian's binkd as the mailer of both nodes of a two-node network on the
// loopback interface. Everything of a node (configuration, outbound,
// inbound, log) lies under its own scratch directory; servers are started
// and stopped by their own process ids, and every wait is bounded.
//
// What the peer does, as tried on these machines (binkd 1.1a):
// - `binkd -p -P <address> <cfg>` calls the link once, sends what its flow
//   files list, deletes what a "^" line names, removes the emptied flow
//   file and its busy flag, and quits with 0.
// - Received files keep their names and their modification times.
#pragma once

#include <sys/types.h>

#include <string>

// True when binkd can be run.
bool PeerMailerInstalled();

// A loopback TCP port nothing listened on a moment ago.
int FreeLoopbackPort();

struct MailerNode {
  std::string address;  // "2:250/1"
  std::string outbound;  // the outbound of the node's own zone
  std::string inbound;
  std::string configPath;
  std::string logPath;
};

// Writes the node's configuration under root (made if missing): it listens
// on 127.0.0.1:listenPort and has one link, reached at linkHost ("-": the
// link calls us), with a session password.
MailerNode WriteMailerNode(const std::string& root, const std::string& address, int listenPort,
                           const std::string& linkAddress, const std::string& linkHost,
                           const std::string& sessionPassword);

// A server for the node (binkd -s), running while this lives.
class MailerServer {
 public:
  // Waits up to 5 s until the port takes connections; throws otherwise.
  MailerServer(const MailerNode& node, int port);
  ~MailerServer();  // SIGTERM, up to 5 s, then SIGKILL
  MailerServer(const MailerServer&) = delete;
  MailerServer& operator=(const MailerServer&) = delete;

 private:
  pid_t pid_ = -1;
};

// One poll of the link (binkd -p -P), killed after limitSeconds; its exit
// code, or -1 when it had to be killed. Without a link address, binkd -p
// alone: it calls the links it has mail for that is not on hold.
int PollOnce(const MailerNode& node, const std::string& linkAddress, int limitSeconds);
