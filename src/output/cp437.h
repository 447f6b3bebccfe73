// Code page 437 shown on a UTF-8 console.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The UTF-8 form of one code page 437 character, as a PC screen shows it
// (control codes as their screen glyphs).
std::string_view Cp437ToUtf8(std::uint8_t character);

// The same as a table, for converting screen cells without a call per cell.
struct Utf8Glyph {
  char bytes[3];  // every glyph is in the Basic Multilingual Plane
  std::uint8_t length;
};
extern const std::array<Utf8Glyph, 256> kCp437Utf8Glyphs;
