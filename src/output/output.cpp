#include "output/output.h"

#include <cmath>

#include "output/console_view.h"
#include "output/log_channel.h"
#include "output/screen.h"

namespace {

// Ends the line at the cursor: the next row, or on rows 24 and 25 a scroll
// of rows 1-24 with the cursor at the start of row 24.
void EndLine() {
  ViewLineCompleted(screen.row);
  screen.column = 1;
  if (screen.row < kOutputRows) {
    ++screen.row;
    return;
  }
  ViewRefresh();  // the console scrolls what it shows, so it must show the model first
  for (int row = 1; row < kOutputRows; ++row) screen.cells[row - 1] = screen.cells[row];
  for (Cell& cell : screen.cells[kOutputRows - 1]) cell = Cell{' ', TextAttribute(screen.foreground, screen.background)};
  screen.row = kOutputRows;
  ViewScrolled();
}

void PutText(std::string_view text) {
  if (text.empty()) return;
  const int room = kScreenColumns - screen.column + 1;
  if (screen.column != 1 && static_cast<int>(text.size()) > room) EndLine();
  const std::uint8_t attribute = TextAttribute(screen.foreground, screen.background);
  for (char c : text) {
    if (screen.column > kScreenColumns) EndLine();
    screen.cells[screen.row - 1][screen.column - 1] = Cell{static_cast<std::uint8_t>(c), attribute};
    ViewRowChanged(screen.row);
    ++screen.column;
  }
}

}  // namespace

void screenText(std::string_view text) {
  PutText(text);
  ViewRefresh();
}

void screenLine(std::string_view text) {
  PutText(text);
  EndLine();
  ViewRefresh();
}

void logLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  WriteLog(line);
}

void reportLine(std::string_view text) {
  screenLine(text);
  logLine(text);
}

void reportText(std::string_view text) {
  screenText(text);
  WriteLog(text);
}

void writeAt(int row, int column, int foreground, int background, std::string_view text) {
  if (text.empty()) return;
  if (column == 0) {
    // Centred: (80 - length) / 2, a half going to the even neighbour.
    column = static_cast<int>(std::nearbyint((kScreenColumns - static_cast<double>(text.size())) / 2.0));
  }
  const std::uint8_t attribute = TextAttribute(foreground, background);
  for (size_t i = 0; i < text.size() && column + static_cast<int>(i) <= kScreenColumns; ++i) {
    screen.cells[row - 1][column - 1 + i] = Cell{static_cast<std::uint8_t>(text[i]), attribute};
  }
  ViewRowChanged(row);
  ViewTextPlaced(row);
  ViewRefresh();
}

void setColors(int foreground, int background) {
  screen.foreground = foreground;
  screen.background = background;
}

void moveCursor(int row, int column) {
  screen.row = row;
  screen.column = column;
  ViewRefresh();
}

void clearScreen() {
  const std::uint8_t attribute = TextAttribute(screen.foreground, screen.background);
  for (int row = 1; row <= kOutputRows; ++row) {
    for (Cell& cell : screen.cells[row - 1]) cell = Cell{' ', attribute};
    ViewRowChanged(row);
  }
  screen.row = 1;
  screen.column = 1;
  ViewRefresh();
}

std::string ReportForm(long number) {
  return number < 0 ? std::to_string(number) : " " + std::to_string(number);
}

std::string Trimmed(long number) { return std::to_string(number); }
