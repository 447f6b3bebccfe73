// Writing netmail: a new stored message in the NetMail directory, for the
// sysop's own requests to the uplink's robots and letters to other nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct NetmailAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::int16_t point = 0;
};

// ZONE:NET/NODE or ZONE:NET/NODE.POINT, digits only, the zone from 1, every
// part within 16 bits.
std::optional<NetmailAddress> ReadNetmailAddress(std::string_view text);

struct PostRequest {
  std::string configTail;  // the words that are no option, joined by blanks
  std::string toName;
  NetmailAddress toAddress;
  std::string subject;
  std::string fromName;  // empty: the login name
  bool crash = false;
  bool hold = false;
  // The CHRS kludge's value ("CP437 2") where a field or the text holds a
  // byte beyond ASCII; empty: none.
  std::string charsetKludge;
};

// The words after --post; nullopt with the problem when they ask for no
// message that can be written: a name or subject too long to pack, or
// holding a control byte.
std::optional<PostRequest> ReadPostWords(const std::vector<std::string>& words, std::string& problem);

// Writes the request as ReadPostWords gives it (an empty fromName is the
// login name, held to the rules of --from) as the next free N.msg of
// NETMAIL (highest number + 1), whole under a working name and then given
// its name, never over an existing message. Prints the new file's path on
// standard output, or one line on standard error for what went wrong;
// returns the exit code, 0 when posted.
int PostNetmail(const PostRequest& request, std::string_view text);

// --post from the command line: the words after it, the text on standard
// input; an input that cannot be read (a directory) is refused.
int PostFromCommandLine(const std::vector<std::string>& words, bool inputClosed = false);
