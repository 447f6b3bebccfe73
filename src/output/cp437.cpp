/*
 * Turns code page 437 bytes into UTF-8 glyphs. Cp437ToUtf8 picks a table by the byte's range, and
 * kCp437Utf8Glyphs stores its answer for all 256 bytes, so that cells can be converted by lookup
 * alone.
 */
#include "output/cp437.h"


namespace {

constexpr std::array<std::string_view, 32> kControlGlyphs{
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

constexpr std::array<std::string_view, 128> kHighGlyphs{
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0"};

constexpr std::array<char, 95> kPrintable = [] {
  std::array<char, 95> chars{};
  for (int i = 0; i < 95; ++i) chars[i] = static_cast<char>(0x20 + i);
  return chars;
}();

}  // namespace

std::string_view Cp437ToUtf8(std::uint8_t character) {
  if (character < 0x20) return kControlGlyphs[character];
  // The view points into a static table, so it stays valid after the return; 0x41 takes index 33,
  // which holds 'A'.
  if (character < 0x7F) return std::string_view(&kPrintable[character - 0x20], 1);
  if (character == 0x7F) return "⌂";
  return kHighGlyphs[character - 0x80];
}

// Cp437ToUtf8 is not constexpr, so this table may be filled only at program start: static
// initialisers in other source files must not read it.
const std::array<Utf8Glyph, 256> kCp437Utf8Glyphs = [] {
  std::array<Utf8Glyph, 256> glyphs{};
  for (int character = 0; character < 256; ++character) {
    const std::string_view utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(character));
    Utf8Glyph& glyph = glyphs[static_cast<std::size_t>(character)];
    // No terminator is stored; length alone tells how many of the three bytes count.
    utf8.copy(glyph.bytes, sizeof glyph.bytes);
    glyph.length = static_cast<std::uint8_t>(utf8.size());
  }
  return glyphs;
}();

