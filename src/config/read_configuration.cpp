/*
 * Turns a configuration file into settings in two stages: ReadConfigurationFile gives the lines or
 * a reason to stop, then ApplyConfiguration takes them in order through the key table, or as
 * NOROUTE entries once that section has begun. A value that cannot be read does not stop the
 * second stage: it joins a list of failures, of which the run and the commands report the first.
 * Callers must look at stoppedWith before they use the lines, since a refused file can leave some
 * of them in the result.
 */
#include "config/read_configuration.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/safe_settings.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "output/log_channel.h"
#include "output/output.h"
#include "platform/ascii.h"
#include "platform/process/console.h"
#include "platform/directories/dos_path.h"
#include "platform/files/file.h"
#include "platform/files/file_failure.h"
#include "platform/files/file_io.h"

Settings settings;

namespace {

// A configuration is a few dozen short lines; these bounds keep a wrong
// path (a device, a huge file) from taking the memory of the run.
constexpr std::size_t kConfigurationSizeLimit = 1 << 20;
constexpr std::size_t kConfigurationLineLimit = 4096;  // bytes, the CR LF not counted


// The caller passes only lines that hold a ":". In "1:2/3" the net is 2 and the node 3; what
// stands before the ":" is not looked at. A "*" alone is stored as -1.
void ReadNoRouteEntry(LineReader& reader, std::string_view line) {
  const size_t colon = line.find(':');
  const size_t slash = line.find('/');
  if (slash == std::string_view::npos || slash < colon) {
    reader.fail(kIllegalFunctionCall, "NOROUTE entry without \"/\" after its \":\"");
    return;
  }
  NoRouteTable& table = reader.target.noRoute;
  // Tested before the numbers are read, so past a full table a number out of range is no failure,
  // while a missing "/" still is.
  if (table.entryCount == kNoRouteCapacity) {
    ++table.linesIgnored;
    return;
  }
  NoRouteEntry entry;
  const std::string_view netText = line.substr(colon + 1, slash - colon - 1);
  const std::string_view nodeText = line.substr(slash + 1);
  if (netText == "*") {
    entry.net = -1;
  } else if (!ReadNumber(reader, line.substr(colon + 1), entry.net)) {
    return;
  }
  if (nodeText == "*") {
    entry.node = -1;
  } else if (!ReadNumber(reader, nodeText, entry.node)) {
    return;
  }
  // The count goes up first, so the last entry lands at index kNoRouteCapacity, which the array
  // must have.
  table.entries[++table.entryCount] = entry;
}

// Applies one settings line by the first key found anywhere in it.
void ApplySettingsLine(LineReader& reader, std::string_view line, ConfigurationLine& taken) {
  const std::string upper = platform::UpperCase(line);
  const auto keys = ConfigurationKeys();
  // The order of the rows decides, not the place in the line: "NODE:5 ZONE:2" is taken by ZONE:,
  // whose row comes first, and sets the zone to 5, the number after the first ":".
  const auto row = std::find_if(keys.begin(), keys.end(),
                                [&](const ConfigurationKey& k) { return upper.find(k.key) != std::string::npos; });
  if (row == keys.end()) {
    taken.role = LineRole::NoKey;
    return;
  }
  const size_t colon = line.find(':');
  // Cut from the line as written, not from its capitals, so that a password or the mailer's
  // directory keeps its letter case. Each key holds a ":", so one is always found here.
  const std::string_view value = line.substr(colon + 1);
  taken.role = LineRole::Setting;
  taken.key = row->key;
  taken.value = value;
  ApplyValue(reader, *row, value);
}

// A file beyond the reader's bounds: the run ends with the line, before
// anything else is done.
ConfigurationFile& Refused(ConfigurationFile& result, std::string line) {
  result.stoppedWith = kRunEndedExitCode;
  result.unreadable = "netship: " + VisibleControls(line);
  result.refusal = std::move(line);
  return result;
}

// The path as given where it is the one read (the run takes it in capitals).
std::string ShownPath(std::string_view path) {
  return platform::UpperCase(configurationPathGiven) == path ? configurationPathGiven : std::string(path);
}

}  // namespace

std::string configurationPathGiven;

ConfigurationFile ReadConfigurationFile(std::string_view path) {
  ConfigurationFile result;
  platform::File file;
  std::string content;
  const char* step = "open";
  try {
    platform::Open(file, path, platform::OpenMode::ReadOnly);
    step = "read";
    char buffer[8192];
    while (file.isOpen()) {
      const auto n = platform::Read(file, buffer, sizeof buffer);
      if (!n || *n == 0) break;
      content.append(buffer, *n);
      // Tested after each block, so content passes the limit by at most one buffer. Bytes after a
      // Ctrl-Z count too, as the cut comes later.
      if (content.size() > kConfigurationSizeLimit) {
        return Refused(result, "Configuration Too Large -> " + std::string(path) + " Holds More Than " +
                                   std::to_string(kConfigurationSizeLimit) + " Bytes");
      }
    }
  } catch (const RunStopped& stop) {
    result.stoppedWith = stop.exitCode;
    result.unreadable = "netship: cannot " + std::string(step) + " configuration " + VisibleControls(ShownPath(path)) +
                        ": " + platform::LastFailureText() + platform::SandboxHint(platform::HostPath(path));
    return result;
  }
  platform::Close(file);
  if (const auto eof = content.find('\x1a'); eof != std::string::npos) content.resize(eof);

  std::vector<std::string>& lines = result.lines;
  size_t start = 0;
  // Empty lines are kept, so that a line's place in the list gives its number in the file. A last
  // line without a line feed counts; a line feed at the very end adds no empty line.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kConfigurationLineLimit) {
      return Refused(result, "Configuration Line Too Long -> Line " + std::to_string(lines.size() + 1) + " Of " +
                                 std::string(path) + " Holds More Than " + std::to_string(kConfigurationLineLimit) +
                                 " Bytes");
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return result;
}

ConfigurationReading ApplyConfiguration(const std::vector<std::string>& fileLines, Settings& target) {
  ConfigurationReading reading;
  LineReader reader{.target = target, .failures = reading.failures};
  for (const std::string& rawLine : fileLines) {
    ConfigurationLine taken;
    // Raised before the line is applied, because fail() copies the reader's number into the
    // failure.
    taken.number = ++reader.lineNumber;
    // The NOROUTE: line sets this flag while it is applied as a setting, so entries begin on the
    // next line. From there on no key is looked for and a leading ";" means nothing: only a ":"
    // makes an entry.
    if (reader.inNoRoute) {
      taken.text = platform::UpperCase(platform::TrimBlanks(rawLine));
      taken.role = taken.text.find(':') != std::string::npos ? LineRole::NoRouteEntry : LineRole::NoRoutePassed;
      if (taken.role == LineRole::NoRouteEntry) ReadNoRouteEntry(reader, taken.text);
    } else {
      const std::string_view line = platform::TrimBlanks(rawLine);
      taken.text = line;
      if (!line.empty() && line.front() != ';') ApplySettingsLine(reader, line, taken);
    }
    reading.lines.push_back(std::move(taken));
  }
  return reading;
}

namespace {

std::string FailureLine(std::string_view path, const ConfigurationFailure& failure) {
  return "netship: configuration " + VisibleControls(ShownPath(path)) + " line " + std::to_string(failure.lineNumber) + ": " +
         failure.reason;
}

}  // namespace

std::string ReadSettingsForCommand(std::string_view path, Settings& target) {
  const ConfigurationFile file = ReadConfigurationFile(path);
  if (file.stoppedWith != 0) return file.unreadable;
  // The target may be partly filled even when a failure is returned, since lines before and after
  // the bad one are applied.
  const ConfigurationReading reading = ApplyConfiguration(file.lines, target);
  return reading.failures.empty() ? std::string() : FailureLine(path, reading.failures.front());
}

void ReadConfiguration(std::string_view path) {
  const ConfigurationFile file = ReadConfigurationFile(path);
  // Must come before the test of stoppedWith, which a refusal sets as well: otherwise its line
  // would go out as a plain read failure.
  if (!file.refusal.empty()) RefuseSettings(file.refusal);
  if (file.stoppedWith != 0) {
    platform::ConsoleErrorLine(file.unreadable);
    throw RunStopped{file.stoppedWith};
  }
  const ConfigurationReading reading = ApplyConfiguration(file.lines, settings);
  if (reading.failures.empty()) return;
  // The first line the run cannot read ends it: nothing after it matters.
  const ConfigurationFailure& failure = reading.failures.front();
  platform::ConsoleErrorLine(FailureLine(path, failure));
  // A password that is too long has this code and its reason goes to the screen; "NET:40000" has
  // kOverflow and goes to the trap.
  if (failure.code == kNotForTheTrap) {
    screenLine(failure.reason);
    throw RunStopped{kRunEndedExitCode};
  }
  ErrorTrap(failure.code);
}
