// ASCII text as settings, DOS names and log lines hold it: other bytes are
// never letters, digits or blanks here, whatever the locale.
#pragma once

#include <string_view>

namespace platform {

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The C0 controls and DEL, which a log line shows in caret notation.
inline bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The text without the blanks (spaces, not tabs) at both ends.
inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace platform
