#include "output/screen.h"

Screen screen;

std::uint8_t TextAttribute(int foreground, int background) {
  return static_cast<std::uint8_t>(((background & 15) << 4) | (foreground & 15));
}

void ResetScreen() { screen = Screen{}; }

std::string RowText(int row) {
  std::string text;
  text.reserve(kScreenColumns);
  for (const Cell& cell : screen.cells[static_cast<std::size_t>(row - 1)]) {
    text.push_back(static_cast<char>(cell.character));
  }
  return text;
}
