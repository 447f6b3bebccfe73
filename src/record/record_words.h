// A record line's words as bytes: texts escaped into one word, numbers
// read strictly, each line sealed with the CRC-32 of its own bytes.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/crc32.h"

// A text as one word: blanks, control bytes and "%" as %XX.
std::string Escaped(std::string_view text);
// The text of such a word; nullopt for a word no escaping gives.
std::optional<std::string> Unescaped(std::string_view word);

// A line's body followed by its check and the line end.
std::string Sealed(std::string body);
// A line (without its end) cut to its body, or nullopt when the check fails.
std::optional<std::string_view> CheckedBody(std::string_view line);

// The words of a body, split at each blank.
std::vector<std::string_view> Words(std::string_view body);

// A decimal number that is the whole word.
template <typename Number>
bool ReadNumber(std::string_view word, Number& value) {
  if (word.empty()) return false;
  const auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), value);
  return err == std::errc{} && end == word.data() + word.size();
}
