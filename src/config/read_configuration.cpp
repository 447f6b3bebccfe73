#include "config/read_configuration.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "config/leading_number.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "platform/dos_path.h"
#include "platform/file.h"

Settings settings;

namespace {

constexpr ErrorCode kIllegalFunctionCall = 5;  // a text position before the start of its text
constexpr ErrorCode kOverflow = 6;             // a number outside the signed 16-bit range

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A number of a value, which must fit the signed 16-bit field it goes to.
bool ReadNumber(std::string_view text, std::int16_t& field) {
  const std::int64_t value = LeadingNumber(text);
  if (value < -32768 || value > 32767) {
    ErrorTrap(kOverflow);
    return false;
  }
  field = static_cast<std::int16_t>(value);
  return true;
}

std::string DirectoryValue(std::string_view value) {
  std::string dir = platform::UpperCase(TrimBlanks(value));
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

std::string NameValue(std::string_view value) { return platform::UpperCase(TrimBlanks(value)); }

// The file's lines without their CR LF, up to a Ctrl-Z.
std::vector<std::string> ReadLines(std::string_view path) {
  platform::File file;
  platform::Open(file, path, platform::OpenMode::ReadOnly);
  std::string content;
  char buffer[8192];
  while (file.isOpen()) {
    const auto n = platform::Read(file, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    content.append(buffer, *n);
  }
  platform::Close(file);
  if (const auto eof = content.find('\x1a'); eof != std::string::npos) content.resize(eof);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

void ReadNoRouteEntry(std::string_view line) {
  const size_t colon = line.find(':');
  const size_t slash = line.find('/');
  if (slash == std::string_view::npos || slash < colon) {
    ErrorTrap(kIllegalFunctionCall);
    return;
  }
  NoRouteTable& table = settings.noRoute;
  if (table.entryCount == kNoRouteCapacity) {
    ++table.linesIgnored;
    return;
  }
  NoRouteEntry entry;
  const std::string_view netText = line.substr(colon + 1, slash - colon - 1);
  const std::string_view nodeText = line.substr(slash + 1);
  if (netText == "*") {
    entry.net = -1;
  } else if (!ReadNumber(line.substr(colon + 1), entry.net)) {
    return;
  }
  if (nodeText == "*") {
    entry.node = -1;
  } else if (!ReadNumber(nodeText, entry.node)) {
    return;
  }
  table.entries[++table.entryCount] = entry;
}

void ReadDestination(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return;
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) {
    ErrorTrap(kIllegalFunctionCall);
    return;
  }
  ReadNumber(value.substr(colon + 1), settings.destNet);
  ReadNumber(value.substr(slash + 1), settings.destNode);
}

enum class Key { Outbound, Netmail, AreaMgr, FileMgr, Zone, Net, Node, Dest, Packets, DebugOn, DeleteOff, LogFile, NoRoute };

// In this order: the first key found anywhere in a line decides it.
constexpr std::pair<std::string_view, Key> kKeys[] = {
    {"OUTBOUND:", Key::Outbound}, {"NETMAIL:", Key::Netmail},     {"AREAMGR:", Key::AreaMgr},
    {"FILEMGR:", Key::FileMgr},   {"ZONE:", Key::Zone},           {"NET:", Key::Net},
    {"NODE:", Key::Node},         {"DEST:", Key::Dest},           {"PACKETS:", Key::Packets},
    {"DEBUG:ON", Key::DebugOn},   {"DELETE:OFF", Key::DeleteOff}, {"LOGFILE:", Key::LogFile},
    {"NOROUTE:", Key::NoRoute},
};

// Applies one settings line; true when it opens the NOROUTE section.
bool ApplySettingsLine(std::string_view line) {
  const std::string upper = platform::UpperCase(line);
  const auto* key = std::find_if(std::begin(kKeys), std::end(kKeys),
                                 [&](const auto& k) { return upper.find(k.first) != std::string::npos; });
  if (key == std::end(kKeys)) return false;
  const size_t colon = line.find(':');
  const std::string_view value = line.substr(colon + 1);
  switch (key->second) {
    case Key::Outbound: settings.outboundDir = DirectoryValue(value); break;
    case Key::Netmail: settings.netmailDir = DirectoryValue(value); break;
    case Key::Packets: settings.packetsDir = DirectoryValue(value); break;
    case Key::AreaMgr: settings.areaMgrName = NameValue(value); break;
    case Key::FileMgr: settings.fileMgrName = NameValue(value); break;
    case Key::LogFile: settings.logFileName = NameValue(value); break;
    case Key::Zone: ReadNumber(value, settings.ownZone); break;
    case Key::Net: ReadNumber(value, settings.ownNet); break;
    case Key::Node: ReadNumber(value, settings.ownNode); break;
    case Key::Dest: ReadDestination(value); break;
    case Key::DebugOn: settings.debug = true; break;
    case Key::DeleteOff: settings.deleteProcessed = false; break;
    case Key::NoRoute: return true;
  }
  return false;
}

}  // namespace

void ReadConfiguration(std::string_view path) {
  bool inNoRoute = false;
  for (const std::string& rawLine : ReadLines(path)) {
    if (inNoRoute) {
      const std::string line = platform::UpperCase(TrimBlanks(rawLine));
      if (line.find(':') != std::string::npos) ReadNoRouteEntry(line);
      continue;
    }
    const std::string_view line = TrimBlanks(rawLine);
    if (line.empty() || line.front() == ';') continue;
    inNoRoute = ApplySettingsLine(line);
  }
}
