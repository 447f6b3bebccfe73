#include "output/output.h"

#include <algorithm>
#include <cmath>

#include "output/console_view.h"
#include "output/log_channel.h"
#include "output/screen.h"

namespace {

// Writes cells of one row from the column on.
void PutCells(int row, int column, std::string_view text, std::uint8_t attribute) {
  ViewCellsOverwritten(row, column, text, attribute);
  ViewRowChanged(row);
  Cell* cells = screen.cells[static_cast<std::size_t>(row - 1)].data() + (column - 1);
  for (std::size_t i = 0; i < text.size(); ++i) cells[i] = Cell{static_cast<std::uint8_t>(text[i]), attribute};
}

// Ends the line at the cursor: the next row, or on rows 24 and 25 a scroll
// of rows 1-24 with the cursor at the start of row 24.
void EndLine() {
  ViewLineCompleted(screen.row);
  screen.column = 1;
  if (screen.row < kOutputRows) {
    ++screen.row;
    return;
  }
  screen.cells.ScrollUp(Cell{' ', TextAttribute(screen.foreground, screen.background)});
  screen.row = kOutputRows;
  ViewScrolled();
}

void PutText(std::string_view text) {
  if (text.empty()) return;
  const int room = kScreenColumns - screen.column + 1;
  if (screen.column != 1 && static_cast<int>(text.size()) > room) EndLine();
  const std::uint8_t attribute = TextAttribute(screen.foreground, screen.background);
  while (!text.empty()) {
    if (screen.column > kScreenColumns) EndLine();
    const std::size_t fits = std::min(text.size(), static_cast<std::size_t>(kScreenColumns - screen.column + 1));
    PutCells(screen.row, screen.column, text.substr(0, fits), attribute);
    screen.column += static_cast<int>(fits);
    text.remove_prefix(fits);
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

void logLine(std::string_view text) { WriteLogLine(text); }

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
  if (column < 1) {
    // A centred text wider than the row: what falls left of column 1 is not shown.
    text.remove_prefix(std::min(text.size(), static_cast<std::size_t>(1 - column)));
    column = 1;
  }
  const std::size_t fits = column > kScreenColumns ? 0 : static_cast<std::size_t>(kScreenColumns - column + 1);
  PutCells(row, column, text.substr(0, std::min(text.size(), fits)), TextAttribute(foreground, background));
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
  const std::string blanks(kScreenColumns, ' ');
  for (int row = 1; row <= kOutputRows; ++row) PutCells(row, 1, blanks, attribute);
  screen.row = 1;
  screen.column = 1;
  ViewRefresh();
}

std::string ReportForm(long number) {
  return number < 0 ? std::to_string(number) : " " + std::to_string(number);
}

std::string Trimmed(long number) { return std::to_string(number); }
