#include "config/check_configuration.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>

#include "config/leading_number.h"
#include "config/safe_settings.h"
#include "errors/error_trap.h"
#include "platform/ascii.h"
#include "platform/directories/dos_path.h"
#include "platform/directories/path_query.h"
#include "platform/process/console.h"

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A number and nothing else: the run reads "one" as 0 and "5x" as 5.
bool IsWholeNumber(std::string_view text) {
  text = platform::TrimBlanks(text);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), platform::IsDigit);
}

// The run takes a star only when it stands alone: "2:250/ *" is node 0.
bool IsNumberOrStar(std::string_view text) { return text == "*" || IsWholeNumber(text); }

// A domain after an address ("@fidonet"), which the run passes over.
bool IsDomain(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

// zone:net/node, each a number; with stars allowed for net and node.
bool IsAddress(std::string_view text, bool starsAllowed) {
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  const std::string_view net = text.substr(colon + 1, slash - colon - 1);
  const std::string_view node = text.substr(slash + 1);
  const auto part = [&](std::string_view p) { return starsAllowed ? IsNumberOrStar(p) : IsWholeNumber(p); };
  return IsWholeNumber(text.substr(0, colon)) && part(net) && part(node);
}

bool HasFailure(const CheckedConfiguration& checked, int lineNumber) {
  const auto& failures = checked.reading.failures;
  return std::any_of(failures.begin(), failures.end(), [&](const auto& f) { return f.lineNumber == lineNumber; });
}

// The lines a run cannot read, with the reason the run gives.
void CheckReadFailures(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  for (const ConfigurationFailure& failure : checked.reading.failures) {
    problems.push_back({failure.lineNumber, failure.reason + ": the run ends here with 255"});
  }
}

// A line that holds no key is ignored by the run, silently.
void CheckUnknownKeys(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  for (const ConfigurationLine& line : checked.reading.lines) {
    if (line.role != LineRole::NoKey) continue;
    const std::string upper = platform::UpperCase(line.text);
    const size_t wordEnd = std::find_if(upper.begin(), upper.end(), [](char c) { return c < 'A' || c > 'Z'; }) - upper.begin();
    const std::string_view word = std::string_view(upper).substr(0, wordEnd);
    const auto keys = ConfigurationKeys();
    const auto row = std::find_if(keys.begin(), keys.end(), [&](const ConfigurationKey& k) {
      return !word.empty() && k.key.substr(0, k.key.find(':')) == word;
    });
    std::string text = "no known key in " + Quoted(line.text);
    if (row != keys.end()) {
      const std::string key(row->key);
      text += row->flag != nullptr ? ": the switch is written " + key : ": the key needs its colon, " + key;
    }
    problems.push_back({line.number, text + "; the line is ignored"});
  }
}

// The key a line begins with, or empty: the sysop's meaning of it.
std::string_view LeadingKey(const ConfigurationLine& line) {
  const std::string upper = platform::UpperCase(line.text);
  for (const ConfigurationKey& row : ConfigurationKeys()) {
    if (upper.compare(0, row.key.size(), row.key) == 0) return row.key;
  }
  return {};
}

// Keys match anywhere in a line, in their order: "PKTPWD: net:1" is a NET:
// line. Such a line is a problem of the key it begins with.
bool TakenAsAnotherKey(const ConfigurationLine& line) {
  const std::string_view leading = LeadingKey(line);
  return line.role == LineRole::Setting && !leading.empty() && leading != line.key;
}

void CheckKeysTaken(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  for (const ConfigurationLine& line : checked.reading.lines) {
    if (!TakenAsAnotherKey(line)) continue;
    const std::string own(LeadingKey(line));
    const std::string taken(line.key);
    const std::string_view rest = platform::TrimBlanks(std::string_view(line.text).substr(own.size()));
    problems.push_back({line.number, own + " " + Quoted(rest) + " is read as a " + taken +
                                         " line (keys match anywhere in a line, " + taken +
                                         " is tried first): it sets " + taken + ", not " + own});
  }
}

// A line that sets its key as the run reads it: not one the run cannot
// read, not one taken as another key (reported as such), not NOROUTE:, not
// an address without its ":", which changes nothing.
bool SetsItsKey(const CheckedConfiguration& checked, const ConfigurationLine& line) {
  if (line.role != LineRole::Setting || HasFailure(checked, line.number) || TakenAsAnotherKey(line)) return false;
  const ValueCheck check = FindConfigurationKey(line.key)->check;
  return check != ValueCheck::NoRouteStart && (check != ValueCheck::Address || line.value.find(':') != std::string::npos);
}

// A key given twice: the later line wins, the earlier one is dead text a
// sysop may still take for the setting. Said once, at the line the run takes.
void CheckKeysGivenTwice(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  for (const ConfigurationKey& row : ConfigurationKeys()) {
    const std::string_view key = row.key;
    std::vector<int> numbers;
    for (const ConfigurationLine& line : checked.reading.lines) {
      if (line.key == key && SetsItsKey(checked, line)) numbers.push_back(line.number);
    }
    if (numbers.size() < 2) continue;
    std::string lines;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (i > 0) lines += i + 1 == numbers.size() ? " and " : ", ";
      lines += std::to_string(numbers[i]);
    }
    problems.push_back({numbers.back(), std::string(key) + " given on lines " + lines + ": the run takes line " +
                                            std::to_string(numbers.back())});
  }
}

// A value in quotes keeps them: PKTPWD: "secret" sends the quotes.
void CheckQuotedValues(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  for (const ConfigurationLine& line : checked.reading.lines) {
    if (!SetsItsKey(checked, line)) continue;
    const std::string_view value = platform::TrimBlanks(line.value);
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) continue;
    problems.push_back({line.number, std::string(line.key) + " value in quotes (" + std::string(value) +
                                         "): the run takes the quotes as part of it"});
  }
}

// A number or an address of a setting line in the form the run reads as meant.
void CheckValueForm(const ConfigurationLine& line, std::vector<ConfigurationProblem>& problems) {
  const ValueCheck check = FindConfigurationKey(line.key)->check;
  const std::string shown = std::string(line.key) + " " + Quoted(platform::TrimBlanks(line.value));
  if (check == ValueCheck::Number && !IsWholeNumber(line.value)) {
    problems.push_back({line.number, shown + " is not a number; the run reads it as " +
                                         std::to_string(LeadingNumber(line.value))});
  }
  if (check != ValueCheck::Address) return;
  // zone:net/node@domain is the run's address too: the domain is passed over.
  std::string_view address = platform::TrimBlanks(line.value);
  if (const size_t at = address.find('@'); at != std::string_view::npos && IsDomain(address.substr(at + 1))) {
    address = address.substr(0, at);
  }
  if (IsAddress(address, false)) return;
  const std::string_view value = line.value;
  const size_t colon = value.find(':');
  const size_t slash = value.find('/');
  // What the run makes of it, number by number.
  const std::string read = colon == std::string_view::npos
                               ? " (no zone): the line changes nothing"
                               : "; the run reads it as " + std::to_string(LeadingNumber(value.substr(0, colon))) +
                                     ":" + std::to_string(LeadingNumber(value.substr(colon + 1))) + "/" +
                                     std::to_string(LeadingNumber(value.substr(slash + 1)));
  problems.push_back({line.number, shown + " is not zone:net/node" + read});
}

// Numbers, addresses and NOROUTE entries in the forms the run reads as meant.
void CheckNumberForms(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  int entries = 0;
  for (const ConfigurationLine& line : checked.reading.lines) {
    if (HasFailure(checked, line.number) || TakenAsAnotherKey(line)) continue;
    if (line.role == LineRole::Setting) {
      CheckValueForm(line, problems);
    } else if (line.role == LineRole::NoRouteEntry) {
      if (!IsAddress(line.text, true)) {
        const bool comment = line.text.front() == ';';
        problems.push_back({line.number, "NOROUTE entry " + Quoted(line.text) + " is not zone:net/node" +
                                             (comment ? " (after NOROUTE: a comment holding a \":\" is an entry)" : "")});
      }
      if (++entries > kNoRouteCapacity) {
        problems.push_back({line.number, "NOROUTE entry beyond the " + std::to_string(kNoRouteCapacity) + "th: ignored"});
      }
    } else if (line.role == LineRole::NoRoutePassed && !line.text.empty() && line.text.front() != ';') {
      problems.push_back({line.number, Quoted(line.text) + " after NOROUTE: is no entry and is passed over"});
    }
  }
}

// What is wrong with a directory the run needs, or empty.
std::string DirectoryProblem(const std::string& hostDir, bool written) {
  const platform::PathLook look = platform::LookAtPath(hostDir, true);
  if (look.err != 0) return "does not exist" + platform::SandboxHint(hostDir);
  if (!S_ISDIR(look.mode)) return "is not a directory";
  if (written && platform::WriteRefusal(hostDir, true) != 0) return "cannot be written";
  return "";
}

// What is wrong with the log's file, or empty. The run opens the log only
// as a regular file of its own.
std::string LogFileProblem(const std::string& host) {
  const platform::PathLook look = platform::LookAtPath(host, false);
  if (look.err != 0) {
    const std::string problem = DirectoryProblem(platform::HostDirectoryOf(host), true);
    return problem.empty() ? problem : "is in a directory that " + problem;
  }
  if (S_ISLNK(look.mode)) return "is a symbolic link: the run ends here with 255";
  if (!S_ISREG(look.mode)) return "is not a regular file: the run ends here with 255";
  if (look.links != 1) return "has more than one link: the run ends here with 255";
  if (platform::WriteRefusal(host, false) != 0) return "cannot be written";
  return "";
}

void CheckDirectories(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  for (const ConfigurationKey& row : ConfigurationKeys()) {
    if (!NamesAPath(row.check)) continue;
    const bool logFile = row.check == ValueCheck::LogFile;
    const ConfigurationLine* line = LastLineOf(checked, row.key);
    if (line == nullptr) continue;
    const std::string& value = checked.settings.*row.text;
    const std::string host = platform::HostPath(value);
    const std::string problem =
        logFile ? LogFileProblem(host) : DirectoryProblem(host, row.check == ValueCheck::WrittenDirectory);
    if (problem.empty()) continue;
    // The log's file as the run takes it; a directory as the line gives it.
    const std::string shown = logFile ? value : std::string(platform::TrimBlanks(line->value));
    problems.push_back({line->number, std::string(row.key) + (logFile ? " " : " directory ") + Quoted(shown) + " " + problem});
  }
}

bool IsRelativeDosPath(std::string_view path) {
  path = platform::TrimBlanks(path);
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return false;
  return path.empty() || (path.front() != '\\' && path.front() != '/');
}

// Where a path leads, links followed; as written when it leads nowhere.
std::string ResolvedOrAsWritten(const std::string& hostPath) { return platform::RealPath(hostPath).value_or(hostPath); }

// Paths are taken from the current directory; a configuration kept
// elsewhere (cron, a unit) then names directories nobody meant.
void CheckRelativePaths(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  const std::string configDir = ResolvedOrAsWritten(platform::HostDirectoryOf(platform::HostPath(checked.path)));
  if (configDir == ResolvedOrAsWritten(".")) return;
  for (const ConfigurationKey& row : ConfigurationKeys()) {
    if (!NamesAPath(row.check)) continue;
    const ConfigurationLine* line = LastLineOf(checked, row.key);
    if (line == nullptr || !IsRelativeDosPath(line->value)) continue;
    problems.push_back({line->number, std::string(row.key) + " " + Quoted(platform::TrimBlanks(line->value)) +
                                          " is relative: it is taken from the current directory, not from " +
                                          configDir});
  }
}

// Settings the run refuses before it touches anything, with the run's line
// for each clash, given at the later of the two lines that set it and naming
// both (a setting left unset has no line).
void CheckUnsafeSettings(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  for (const SettingsClash& clash : UnsafeSettings(checked.settings, checked.path)) {
    const ConfigurationLine* line = LastLineOf(checked, clash.key);
    const ConfigurationLine* other = clash.otherKey.empty() ? nullptr : LastLineOf(checked, clash.otherKey);
    const int first = line != nullptr ? line->number : 0;
    const int second = other != nullptr ? other->number : 0;
    std::string lines;
    if (first != 0 && second != 0 && first != second) {
      lines = " (lines " + std::to_string(std::min(first, second)) + " and " +
              std::to_string(std::max(first, second)) + ")";
    }
    problems.push_back({std::max(first, second), clash.line + lines + ": the run ends here with 255"});
  }
}

// The Debian package installs its example as the configuration: a node
// still under the example's addresses was never given its own.
void CheckExampleAddresses(const CheckedConfiguration& checked, std::vector<ConfigurationProblem>& problems) {
  const Settings& s = checked.settings;
  if (s.ownZone != 2 || s.ownNet != 250 || s.ownNode != 1 || s.ownPoint != 0 || UplinkZone(s) != 2 ||
      s.destNet != 250 || s.destNode != 0) {
    return;
  }
  const ConfigurationLine* line = LastLineOf(checked, "NODE:");
  problems.push_back({line != nullptr ? line->number : 0,
                      "NODE: 2:250/1 under DEST: 2:250/0 are the example's addresses: give your node's and your "
                      "uplink's (ZONE:, NET:, NODE:, DEST:)",
                      true});
}

// Each row one check, run in this order; problems are then put in the order of the lines.
constexpr ConfigurationCheck kChecks[] = {
    CheckReadFailures,
    CheckUnknownKeys,
    CheckKeysTaken,
    CheckNumberForms,
    CheckDirectories,
    CheckRelativePaths,
    CheckUnsafeSettings,
    CheckKeysGivenTwice,
    CheckQuotedValues,
    CheckExampleAddresses,
};

}  // namespace

const ConfigurationLine* LastLineOf(const CheckedConfiguration& checked, std::string_view key) {
  const auto& lines = checked.reading.lines;
  const auto found = std::find_if(lines.rbegin(), lines.rend(), [&](const ConfigurationLine& line) {
    return line.role == LineRole::Setting && line.key == key;
  });
  return found == lines.rend() ? nullptr : &*found;
}

std::optional<CheckedConfiguration> ReadConfigurationToCheck(std::string_view path, std::string& unreadable) {
  CheckedConfiguration checked;
  checked.path = path;
  ArmErrorTrap();
  const ConfigurationFile file = ReadConfigurationFile(path);
  if (file.stoppedWith != 0) {
    unreadable = file.unreadable;
    return std::nullopt;
  }
  checked.reading = ApplyConfiguration(file.lines, checked.settings);
  return checked;
}

std::vector<ConfigurationProblem> ProblemsOf(const CheckedConfiguration& checked) {
  std::vector<ConfigurationProblem> problems;
  for (ConfigurationCheck check : kChecks) check(checked, problems);
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.lineNumber < b.lineNumber; });
  return problems;
}

std::optional<std::vector<ConfigurationProblem>> CheckConfiguration(std::string_view path, std::string& unreadable) {
  const std::optional<CheckedConfiguration> checked = ReadConfigurationToCheck(path, unreadable);
  if (!checked) return std::nullopt;
  return ProblemsOf(*checked);
}
