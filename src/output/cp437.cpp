#include "output/cp437.h"

#include <array>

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
  if (character < 0x7F) return std::string_view(&kPrintable[character - 0x20], 1);
  if (character == 0x7F) return "⌂";
  return kHighGlyphs[character - 0x80];
}

std::string Cp437TextToUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) result.append(Cp437ToUtf8(static_cast<std::uint8_t>(c)));
  return result;
}
