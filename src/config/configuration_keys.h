// The configuration keys, one row each: how the value is read, where it
// goes in the settings and how --check judges it. The run's reader and the
// check are both made from the rows; a new key is one row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "platform/error_codes.h"

// A line that a run cannot read: the run ends there.
struct ConfigurationFailure {
  int lineNumber = 0;
  ErrorCode code = 0;  // what the error trap is given; kNotForTheTrap: the reason goes to the screen
  std::string reason;
};

// A value no error number names (a password too long): the run shows the
// reason on the screen and ends with 255.
constexpr ErrorCode kNotForTheTrap = 0;

// The lines of one reading on their way into the settings, and where their
// failures go.
struct LineReader {
  Settings& target;
  std::vector<ConfigurationFailure>& failures;
  int lineNumber = 0;
  std::string_view key{};   // the key of the line being applied
  bool inNoRoute = false;   // the NOROUTE: line read: every line after it is an entry

  void fail(ErrorCode code, std::string reason) { failures.push_back({lineNumber, code, std::move(reason)}); }
};

// What --check says of a key's value, besides what it says of every line.
enum class ValueCheck {
  None,
  Number,            // a whole number: the run reads "5x" as 5 and "one" as 0
  Address,           // zone:net/node; a value without ":" sets nothing
  Directory,         // exists; a path relative to the current directory is named
  WrittenDirectory,  // as Directory, and the run can write in it
  LogFile,           // a regular file of our own, or a directory that can take it; relative named
  NoRouteStart,      // starts the NOROUTE entries and sets nothing itself
};

// The checks of a value that names a directory or a file: --check looks at
// the row's text field and says when the path is relative.
constexpr bool NamesAPath(ValueCheck check) {
  return check == ValueCheck::Directory || check == ValueCheck::WrittenDirectory || check == ValueCheck::LogFile;
}

using TextReader = void (*)(LineReader&, std::string_view value, std::string& field);
using SettingsReader = void (*)(LineReader&, std::string_view value);

// One key. Exactly one of text, number, flag and readSettings says where
// its value goes; the makers in configuration_keys.cpp fill one of them.
struct ConfigurationKey {
  std::string_view key;  // in capitals, "OUTBOUND:"; a switch is its whole text, "DEBUG:ON"
  TextReader readText = nullptr;  // reads the value into text
  std::string Settings::*text = nullptr;
  std::int16_t Settings::*number = nullptr;  // the value's number
  bool Settings::*flag = nullptr;  // a switch: the key alone sets flag to flagValue
  bool flagValue = false;
  SettingsReader readSettings = nullptr;  // a value of several fields, or a section's start
  ValueCheck check = ValueCheck::None;
};

// The rows in the order in which they are tried on a line.
std::span<const ConfigurationKey> ConfigurationKeys();

// The row of a key ("OUTBOUND:"), or nullptr.
const ConfigurationKey* FindConfigurationKey(std::string_view key);

// Sets what the key's row says its value sets.
void ApplyValue(LineReader& reader, const ConfigurationKey& row, std::string_view value);

// A number of a value, which must fit the signed 16-bit field it goes to.
bool ReadNumber(LineReader& reader, std::string_view text, std::int16_t& field);
