#include "config/read_configuration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "config/leading_number.h"
#include "config/safe_settings.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "output/log_channel.h"
#include "output/output.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/file.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"

Settings settings;

namespace {

// A configuration is a few dozen short lines; these bounds keep a wrong
// path (a device, a huge file) from taking the memory of the run.
constexpr std::size_t kConfigurationSizeLimit = 1 << 20;
constexpr std::size_t kConfigurationLineLimit = 4096;  // bytes, the CR LF not counted


// The lines of one reading, and where its failures go.
struct Reader {
  Settings& target;
  ConfigurationReading& reading;
  int lineNumber = 0;

  void fail(ErrorCode code, std::string reason) { reading.failures.push_back({lineNumber, code, std::move(reason)}); }
};

// A number of a value, which must fit the signed 16-bit field it goes to.
bool ReadNumber(Reader& reader, std::string_view text, std::int16_t& field) {
  const std::int64_t value = LeadingNumber(text);
  if (value < -32768 || value > 32767) {
    reader.fail(kOverflow, "number " + std::to_string(value) + " outside -32768..32767");
    return false;
  }
  field = static_cast<std::int16_t>(value);
  return true;
}

std::string DirectoryValue(std::string_view value) {
  std::string dir = platform::UpperCase(platform::TrimBlanks(value));
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

std::string NameValue(std::string_view value) { return platform::UpperCase(platform::TrimBlanks(value)); }

// The mailer names its outbound as the host has it: the letter case stays.
std::string MailerDirectoryValue(std::string_view value) {
  std::string dir(platform::TrimBlanks(value));
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// The uplink compares the password as it stands; one the header cannot
// hold, or that holds what no tosser's configuration can write (a blank, a
// control byte, a byte beyond ASCII, a NUL that would end it early), would
// have every packet refused, so the run ends before any message is touched.
void ReadPacketPassword(Reader& reader, std::string_view value) {
  const std::string_view password = platform::TrimBlanks(value);
  if (password.size() > kPacketPasswordLimit) {
    reader.fail(kNotForTheTrap, "PKTPWD: longer than " + std::to_string(kPacketPasswordLimit) + " characters");
    return;
  }
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7E) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    reader.fail(kNotForTheTrap, "PKTPWD: holds byte " + std::string(hex) +
                                    ", not printable ASCII without blanks (0x21 to 0x7E)");
    return;
  }
  reader.target.packetPassword = password;
}

void ReadNoRouteEntry(Reader& reader, std::string_view line) {
  const size_t colon = line.find(':');
  const size_t slash = line.find('/');
  if (slash == std::string_view::npos || slash < colon) {
    reader.fail(kIllegalFunctionCall, "NOROUTE entry without \"/\" after its \":\"");
    return;
  }
  NoRouteTable& table = reader.target.noRoute;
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
  table.entries[++table.entryCount] = entry;
}

void ReadDestination(Reader& reader, std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return;
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) {
    reader.fail(kIllegalFunctionCall, "DEST: with \":\" but no \"/\"");
    return;
  }
  // Like the zone it always was, one beyond 16 bits cannot end the run:
  // it reads as no zone.
  const std::int64_t zone = LeadingNumber(value.substr(0, colon));
  reader.target.destZone = zone >= -32768 && zone <= 32767 ? static_cast<std::int16_t>(zone) : 0;
  ReadNumber(reader, value.substr(colon + 1), reader.target.destNet);
  ReadNumber(reader, value.substr(slash + 1), reader.target.destNode);
}

enum class Key {
  Outbound, Netmail, AreaMgr, FileMgr, Zone, Net, Node, Dest, Packets, DebugOn, DeleteOff, LogFile, NoRoute,
  Binkley, PacketPassword, Point,
};

// In this order: the first key found anywhere in a line decides it.
constexpr std::pair<std::string_view, Key> kKeys[] = {
    {"OUTBOUND:", Key::Outbound}, {"NETMAIL:", Key::Netmail},     {"AREAMGR:", Key::AreaMgr},
    {"FILEMGR:", Key::FileMgr},   {"ZONE:", Key::Zone},           {"NET:", Key::Net},
    {"NODE:", Key::Node},         {"DEST:", Key::Dest},           {"PACKETS:", Key::Packets},
    {"DEBUG:ON", Key::DebugOn},   {"DELETE:OFF", Key::DeleteOff}, {"LOGFILE:", Key::LogFile},
    {"NOROUTE:", Key::NoRoute},
    // Added keys come last, so that no line means what it meant before.
    {"BINKLEY:", Key::Binkley},   {"PKTPWD:", Key::PacketPassword}, {"POINT:", Key::Point},
};

// Applies one settings line; true when it opens the NOROUTE section.
bool ApplySettingsLine(Reader& reader, std::string_view line, ConfigurationLine& taken) {
  const std::string upper = platform::UpperCase(line);
  const auto* key = std::find_if(std::begin(kKeys), std::end(kKeys),
                                 [&](const auto& k) { return upper.find(k.first) != std::string::npos; });
  if (key == std::end(kKeys)) {
    taken.role = LineRole::NoKey;
    return false;
  }
  const size_t colon = line.find(':');
  const std::string_view value = line.substr(colon + 1);
  taken.role = LineRole::Setting;
  taken.key = key->first;
  taken.value = value;
  Settings& s = reader.target;
  switch (key->second) {
    case Key::Outbound: s.outboundDir = DirectoryValue(value); break;
    case Key::Netmail: s.netmailDir = DirectoryValue(value); break;
    // No value: no bundles, not the root (a subject could name any file).
    case Key::Packets: s.packetsDir = platform::TrimBlanks(value).empty() ? std::string() : DirectoryValue(value); break;
    case Key::AreaMgr: s.areaMgrName = NameValue(value); break;
    case Key::FileMgr: s.fileMgrName = NameValue(value); break;
    case Key::LogFile:
      s.logFileName = NameValue(value);
      s.logFileWritten = platform::TrimBlanks(value);
      break;
    case Key::Zone: ReadNumber(reader, value, s.ownZone); break;
    case Key::Net: ReadNumber(reader, value, s.ownNet); break;
    case Key::Node: ReadNumber(reader, value, s.ownNode); break;
    case Key::Point: ReadNumber(reader, value, s.ownPoint); break;
    case Key::Dest: ReadDestination(reader, value); break;
    case Key::DebugOn: s.debug = true; break;
    case Key::DeleteOff: s.deleteProcessed = false; break;
    case Key::Binkley: s.binkleyDir = MailerDirectoryValue(value); break;
    case Key::PacketPassword: ReadPacketPassword(reader, value); break;
    case Key::NoRoute: return true;
  }
  return false;
}

constexpr auto kKeyNames = [] {
  std::array<std::string_view, std::size(kKeys)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kKeys[i].first;
  return names;
}();

}  // namespace

std::span<const std::string_view> ConfigurationKeys() { return kKeyNames; }

namespace {

// A file beyond the reader's bounds: the run ends with the line, before
// anything else is done.
ConfigurationFile& Refused(ConfigurationFile& result, std::string line) {
  result.stoppedWith = kRunEndedExitCode;
  result.unreadable = "netship: " + VisibleControls(line);
  result.refusal = std::move(line);
  return result;
}

}  // namespace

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
      if (content.size() > kConfigurationSizeLimit) {
        return Refused(result, "Configuration Too Large -> " + std::string(path) + " Holds More Than " +
                                   std::to_string(kConfigurationSizeLimit) + " Bytes");
      }
    }
  } catch (const RunStopped& stop) {
    result.stoppedWith = stop.exitCode;
    result.unreadable = "netship: cannot " + std::string(step) + " configuration " + VisibleControls(path) + ": " +
                        platform::LastFailureText();
    return result;
  }
  platform::Close(file);
  if (const auto eof = content.find('\x1a'); eof != std::string::npos) content.resize(eof);

  std::vector<std::string>& lines = result.lines;
  size_t start = 0;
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
  Reader reader{target, reading};
  bool inNoRoute = false;
  for (const std::string& rawLine : fileLines) {
    ConfigurationLine taken;
    taken.number = ++reader.lineNumber;
    if (inNoRoute) {
      taken.text = platform::UpperCase(platform::TrimBlanks(rawLine));
      taken.role = taken.text.find(':') != std::string::npos ? LineRole::NoRouteEntry : LineRole::NoRoutePassed;
      if (taken.role == LineRole::NoRouteEntry) ReadNoRouteEntry(reader, taken.text);
    } else {
      const std::string_view line = platform::TrimBlanks(rawLine);
      taken.text = line;
      if (!line.empty() && line.front() != ';') inNoRoute = ApplySettingsLine(reader, line, taken);
    }
    reading.lines.push_back(std::move(taken));
  }
  return reading;
}

namespace {

std::string FailureLine(std::string_view path, const ConfigurationFailure& failure) {
  return "netship: configuration " + VisibleControls(path) + " line " + std::to_string(failure.lineNumber) + ": " +
         failure.reason;
}

}  // namespace

std::string ReadSettingsForCommand(std::string_view path, Settings& target) {
  const ConfigurationFile file = ReadConfigurationFile(path);
  if (file.stoppedWith != 0) return file.unreadable;
  const ConfigurationReading reading = ApplyConfiguration(file.lines, target);
  return reading.failures.empty() ? std::string() : FailureLine(path, reading.failures.front());
}

void ReadConfiguration(std::string_view path) {
  const ConfigurationFile file = ReadConfigurationFile(path);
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
  if (failure.code == kNotForTheTrap) {
    screenLine(failure.reason);
    throw RunStopped{kRunEndedExitCode};
  }
  ErrorTrap(failure.code);
}
