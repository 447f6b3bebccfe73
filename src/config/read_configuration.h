// Reads the configuration file into the run's settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/configuration_keys.h"
#include "config/settings.h"

// How the reader took one line of the file.
enum class LineRole {
  Passed,         // empty, or a comment
  NoKey,          // holds none of the keys: ignored
  Setting,        // applied by its key (the NOROUTE: line too)
  NoRouteEntry,   // after NOROUTE:, holds a ":"
  NoRoutePassed,  // after NOROUTE:, no ":": skipped
};

struct ConfigurationLine {
  int number = 0;        // from 1
  std::string text;      // blanks removed at both ends; after NOROUTE: in capitals
  LineRole role = LineRole::Passed;
  std::string_view key;  // the key that decided a Setting line ("OUTBOUND:")
  std::string value;     // a Setting line's text after its first ":", as written
};

struct ConfigurationReading {
  std::vector<ConfigurationLine> lines;
  std::vector<ConfigurationFailure> failures;  // in the order of the file
};

struct ConfigurationFile {
  std::vector<std::string> lines;  // without their CR LF, up to a Ctrl-Z
  // Set when the error trap ended the run while the file was opened or
  // read: its exit code, and a line that names the file and says why.
  int stoppedWith = 0;
  std::string unreadable;
  // Set when the file is beyond the reader's bounds (1 MiB, lines of 4,096
  // bytes): the line the run shows before it ends with 255.
  std::string refusal;
};

// Reads the file; a failure to open or read it goes to the error trap.
ConfigurationFile ReadConfigurationFile(std::string_view path);

// The configuration path as the sysop gave it, letter case kept, where the
// command line gave one: the lines on standard error name the file so,
// while the log and the screen keep its DOS form.
extern std::string configurationPathGiven;

// Applies the lines to the settings as a run does, line by line, and tells
// how each was taken.
ConfigurationReading ApplyConfiguration(const std::vector<std::string>& fileLines, Settings& target);

// For a command that reads the configuration as a run does but tells what
// stops it on standard error, not on the screen (--post, --dry-run): fills
// target and gives the line a run would end with, empty when it starts.
std::string ReadSettingsForCommand(std::string_view path, Settings& target);

// The run's reader: reads the file from its first line to its end and sets
// the fields of `settings` it names. A file that cannot be read, or a value
// that cannot be read, goes to the error trap after a line on standard
// error; before the log is open that ends the run.
void ReadConfiguration(std::string_view path);
