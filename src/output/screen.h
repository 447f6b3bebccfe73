// The 80 x 25 text screen, held in memory. It is the one picture of the
// screen: the console shows it, tests read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kOutputRows = 24;  // rows 1-24 scroll; row 25 is the status row

struct Cell {
  std::uint8_t character = ' ';  // code page 437
  std::uint8_t textAttribute = 0x07;  // background * 16 + foreground

  bool operator==(const Cell&) const = default;
};

using ScreenRow = std::array<Cell, kScreenColumns>;

// Rows 1-24 are a ring, so that a scroll moves where row 1 starts instead of
// copying every row; the status row stays in place.
struct ScreenRows {
  std::array<ScreenRow, kScreenRows> ring{};
  int top = 0;  // the ring slot of row 1

  // [row - 1], as rows are counted on the screen.
  ScreenRow& operator[](std::size_t index) { return ring[Slot(index)]; }
  const ScreenRow& operator[](std::size_t index) const { return ring[Slot(index)]; }
  std::size_t Slot(std::size_t index) const {
    return index < kOutputRows ? (index + static_cast<std::size_t>(top)) % kOutputRows : index;
  }
  // Rows 1-24 up by one; the new row 24 is filled with this cell.
  void ScrollUp(Cell blank) {
    ring[static_cast<std::size_t>(top)].fill(blank);
    top = (top + 1) % kOutputRows;
  }
};

struct Screen {
  ScreenRows cells;  // [row - 1][column - 1]
  int row = 1;
  int column = 1;  // 81 after a text filled the row: the next text starts a new row
  int foreground = 7;
  int background = 0;
};

extern Screen screen;

// Blank cells in light grey on black, cursor at row 1, column 1.
void ResetScreen();

std::uint8_t TextAttribute(int foreground, int background);
