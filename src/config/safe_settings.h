// Settings that can never be run safely, whatever the messages say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

// Two settings that clash: the keys that set them ("PACKETS:", "OUTBOUND:";
// otherKey is empty when the other side is the configuration file itself)
// and the one line that refuses them.
struct SettingsClash {
  std::string_view key;
  std::string_view otherKey;
  std::string line;
};

// Every clash, in the order the run tries them; none when the settings are
// safe:
// - PACKETS equal to or holding NETMAIL or OUTBOUND (a subject could then
//   name a stored message or a waiting packet);
// - NETMAIL equal to OUTBOUND (a bundle copied out would become a stored
//   message; both left unset, the current directory, stays allowed);
// - BINKLEY, or one of its zone directories "<dir>.<hex zone>", equal to,
//   inside or holding OUTBOUND, PACKETS or NETMAIL (the mailer would take a
//   packet, bundle or message for its own flow file, flag or packet, and a
//   subject could name the mailer's files);
// - LOGFILE naming the configuration file (the same file, by device and
//   inode), a *.MSG name in NETMAIL, any file under PACKETS, a control name
//   of the mailer in BINKLEY or its zone directories, or with BINKLEY a
//   packet or bundle name in OUTBOUND (listed for the mailer, which sends
//   and deletes it): the run would take its own log for mail.
// Directories are compared as they resolve (links followed); one that does
// not exist clashes with nothing. PACKETS inside NETMAIL or OUTBOUND is
// allowed, and so is a log beside the messages under another name. Reads
// only the settings and the file system; reports nothing, so that a check
// of the configuration can give the same lines.
std::vector<SettingsClash> UnsafeSettings(const Settings& given, std::string_view configPath);

// Ends the run before the log is open with a refusal line: on the screen
// and, with the program's name, on standard error; exit code 255.
[[noreturn]] void RefuseSettings(const std::string& line);
