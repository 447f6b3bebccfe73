// Settings that can never be run safely, whatever the messages say.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"

// The one line that refuses the settings, naming both settings that clash,
// or empty when they are safe: PACKETS equal to or holding NETMAIL or
// OUTBOUND (a subject could then name a stored message or a waiting
// packet), NETMAIL equal to OUTBOUND (a bundle copied out would become a
// stored message; both left unset, the current directory, stays allowed),
// or LOGFILE naming the configuration file. Directories are compared as they resolve (links followed); one that
// does not exist clashes with nothing. PACKETS inside NETMAIL or OUTBOUND
// is allowed. Reads only the settings and the file system; reports
// nothing, so that a check of the configuration can give the same line.
std::string UnsafeSettingsLine(const Settings& given, std::string_view configPath);

// Ends the run before the log is open with a refusal line: on the screen
// and, with the program's name, on standard error; exit code 255.
[[noreturn]] void RefuseSettings(const std::string& line);
