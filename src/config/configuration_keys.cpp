#include "config/configuration_keys.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "config/leading_number.h"
#include "platform/ascii.h"
#include "platform/directories/dos_path.h"

namespace {

std::string DirectoryValue(std::string_view value) {
  std::string dir = platform::UpperCase(platform::TrimBlanks(value));
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

std::string NameValue(std::string_view value) { return platform::UpperCase(platform::TrimBlanks(value)); }

void ReadDirectory(LineReader&, std::string_view value, std::string& field) { field = DirectoryValue(value); }

// No value: no bundles, not the root (a subject could name any file).
void ReadDirectoryOrNone(LineReader&, std::string_view value, std::string& field) {
  field = platform::TrimBlanks(value).empty() ? std::string() : DirectoryValue(value);
}

void ReadName(LineReader&, std::string_view value, std::string& field) { field = NameValue(value); }

// The field is the name as written, which a new log gets; the run opens it
// by its name in capitals.
void ReadLogFile(LineReader& reader, std::string_view value, std::string& field) {
  reader.target.logFileName = NameValue(value);
  field = platform::TrimBlanks(value);
}

// The mailer names its outbound as the host has it: the letter case stays.
void ReadMailerDirectory(LineReader&, std::string_view value, std::string& field) {
  field = platform::TrimBlanks(value);
  while (field.size() > 1 && (field.back() == '/' || field.back() == '\\')) field.pop_back();
}

// The uplink compares the password as it stands; one the header cannot
// hold, or that holds what no tosser's configuration can write (a blank, a
// control byte, a byte beyond ASCII, a NUL that would end it early), would
// have every packet refused, so the run ends before any message is touched.
void ReadPacketPassword(LineReader& reader, std::string_view value, std::string& field) {
  const std::string_view password = platform::TrimBlanks(value);
  const std::string key(reader.key);
  if (password.size() > kPacketPasswordLimit) {
    reader.fail(kNotForTheTrap, key + " longer than " + std::to_string(kPacketPasswordLimit) + " characters");
    return;
  }
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7E) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    reader.fail(kNotForTheTrap,
                key + " holds byte " + std::string(hex) + ", not printable ASCII without blanks (0x21 to 0x7E)");
    return;
  }
  field = password;
}

void ReadDestination(LineReader& reader, std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return;
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) {
    reader.fail(kIllegalFunctionCall, std::string(reader.key) + " with \":\" but no \"/\"");
    return;
  }
  // Like the zone it always was, one beyond 16 bits cannot end the run:
  // it reads as no zone.
  const std::int64_t zone = LeadingNumber(value.substr(0, colon));
  reader.target.destZone = zone >= -32768 && zone <= 32767 ? static_cast<std::int16_t>(zone) : 0;
  ReadNumber(reader, value.substr(colon + 1), reader.target.destNet);
  ReadNumber(reader, value.substr(slash + 1), reader.target.destNode);
}

void OpenNoRoute(LineReader& reader, std::string_view) { reader.inNoRoute = true; }

// The makers pair each kind of reader with a field of its type.
constexpr ConfigurationKey Text(std::string_view key, TextReader read, std::string Settings::*field,
                                ValueCheck check = ValueCheck::None) {
  return {.key = key, .readText = read, .text = field, .check = check};
}

constexpr ConfigurationKey Number(std::string_view key, std::int16_t Settings::*field) {
  return {.key = key, .number = field, .check = ValueCheck::Number};
}

constexpr ConfigurationKey Switch(std::string_view key, bool Settings::*field, bool value) {
  return {.key = key, .flag = field, .flagValue = value};
}

constexpr ConfigurationKey Fields(std::string_view key, SettingsReader read, ValueCheck check) {
  return {.key = key, .readSettings = read, .check = check};
}

// In this order: the first key found anywhere in a line decides it, so a
// key that holds the text of one above it ("OUTNET:" holds "NET:") would
// never be found. To add a key: its field in Settings, then one row at the
// end (so that no line means what it meant before) with the reader of its
// value, the field it goes to and what --check says of it; then its line in
// the README's table and in the manual page.
constexpr ConfigurationKey kKeys[] = {
    Text("OUTBOUND:", ReadDirectory, &Settings::outboundDir, ValueCheck::WrittenDirectory),
    Text("NETMAIL:", ReadDirectory, &Settings::netmailDir, ValueCheck::WrittenDirectory),
    Text("AREAMGR:", ReadName, &Settings::areaMgrName),
    Text("FILEMGR:", ReadName, &Settings::fileMgrName),
    Number("ZONE:", &Settings::ownZone),
    Number("NET:", &Settings::ownNet),
    Number("NODE:", &Settings::ownNode),
    Fields("DEST:", ReadDestination, ValueCheck::Address),
    Text("PACKETS:", ReadDirectoryOrNone, &Settings::packetsDir, ValueCheck::Directory),
    Switch("DEBUG:ON", &Settings::debug, true),
    Switch("DELETE:OFF", &Settings::deleteProcessed, false),
    Text("LOGFILE:", ReadLogFile, &Settings::logFileWritten, ValueCheck::LogFile),
    Fields("NOROUTE:", OpenNoRoute, ValueCheck::NoRouteStart),
    // Added keys come last, so that no line means what it meant before.
    // The mailer's: flow files, busy flags and zone directories are made there.
    Text("BINKLEY:", ReadMailerDirectory, &Settings::binkleyDir, ValueCheck::WrittenDirectory),
    Text("PKTPWD:", ReadPacketPassword, &Settings::packetPassword),
    Number("POINT:", &Settings::ownPoint),
    // The charset of the letters --post writes; a run packs bytes as they are.
    Text("CHARSET:", ReadName, &Settings::letterCharset),
};

// A row that could decide no line, or whose path --check could not find,
// stops the build: lines are tried in capitals, and a key that holds the
// text of one above it is never reached.
constexpr bool EveryRowCanBeTaken() {
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    const ConfigurationKey& row = kKeys[i];
    if (std::ranges::any_of(row.key, [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    for (std::size_t above = 0; above < i; ++above) {
      if (row.key.find(kKeys[above].key) != std::string_view::npos) return false;
    }
    if (NamesAPath(row.check) && row.text == nullptr) return false;
  }
  return true;
}
static_assert(EveryRowCanBeTaken());

}  // namespace

std::span<const ConfigurationKey> ConfigurationKeys() { return kKeys; }

const ConfigurationKey* FindConfigurationKey(std::string_view key) {
  const auto* row = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const auto& k) { return k.key == key; });
  return row == std::end(kKeys) ? nullptr : row;
}

void ApplyValue(LineReader& reader, const ConfigurationKey& row, std::string_view value) {
  reader.key = row.key;
  Settings& s = reader.target;
  if (row.text != nullptr) {
    row.readText(reader, value, s.*row.text);
  } else if (row.number != nullptr) {
    ReadNumber(reader, value, s.*row.number);
  } else if (row.flag != nullptr) {
    s.*row.flag = row.flagValue;
  } else {
    row.readSettings(reader, value);
  }
}

bool ReadNumber(LineReader& reader, std::string_view text, std::int16_t& field) {
  const std::int64_t value = LeadingNumber(text);
  if (value < -32768 || value > 32767) {
    reader.fail(kOverflow, "number " + std::to_string(value) + " outside -32768..32767");
    return false;
  }
  field = static_cast<std::int16_t>(value);
  return true;
}
