/*
 * Makes the words and checksum of a record line and takes them apart again. Escaped and Sealed
 * build a line; CheckedBody, Words and Unescaped undo that in turn. Words and CheckedBody return
 * views into the caller's text, which must outlive them.
 */
#include "record/record_words.h"

#include <cstdio>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass the test for control
    // bytes; unsigned, it goes out unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out.push_back(word[i]);
      continue;
    }
    if (i + 2 >= word.size()) return std::nullopt;
    const int high = HexValue(word[i + 1]);
    const int low = HexValue(word[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string Sealed(std::string line) {
  char crc[16];
  // Padded with zeros to the eight digits CheckedBody demands.
  std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(line)));
  return line + crc;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // With <= an empty last word counts: "D " gives "D" and "". Even an empty line gives one word,
  // so words[0] exists.
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::optional<std::string_view> CheckedBody(std::string_view line) {
  const std::size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos || line.size() - blank - 1 != 8) return std::nullopt;
  std::uint32_t crc = 0;
  const std::string_view hex = line.substr(blank + 1);
  const auto [end, err] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
  // from_chars stops at the first character that is no hex digit, so 1234567g fails on end.
  if (err != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
  const std::string_view body = line.substr(0, blank);
  if (Crc32(body) != crc) return std::nullopt;
  return body;
}

