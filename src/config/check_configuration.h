// The configuration checked as a run would read it, without touching any
// file: every problem a sysop can mend, one per line of the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/read_configuration.h"
#include "config/settings.h"

struct ConfigurationProblem {
  int lineNumber = 0;
  std::string text;
  // A line for the sysop to mend that no run would go wrong by: --check
  // shows it, --strict runs all the same.
  bool sysopOnly = false;
};

// What each check looks at: the file as a run reads it.
struct CheckedConfiguration {
  std::string path;  // the DOS path, as the run takes it
  Settings settings;
  ConfigurationReading reading;
};

// One check: adds the problems it finds. The checks are rows of a table in
// check_configuration.cpp; a new setting's check is one more row.
using ConfigurationCheck = void (*)(const CheckedConfiguration&, std::vector<ConfigurationProblem>&);

// Every problem, in the order of the lines; nullopt when the file cannot be
// read, with a line that names it and says why in `unreadable`. The error
// trap sees that failure: the console should be silent.
std::optional<std::vector<ConfigurationProblem>> CheckConfiguration(std::string_view path, std::string& unreadable);

// The same in two steps, for a caller that changes whose rights look at the
// directories between them: the file read, then its problems.
std::optional<CheckedConfiguration> ReadConfigurationToCheck(std::string_view path, std::string& unreadable);
std::vector<ConfigurationProblem> ProblemsOf(const CheckedConfiguration& checked);

// The last line that set this key ("OUTBOUND:"), or nullptr.
const ConfigurationLine* LastLineOf(const CheckedConfiguration& checked, std::string_view key);
