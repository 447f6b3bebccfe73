#include "output/console_view.h"

#include <array>
#include <string>

#include "output/cp437.h"
#include "output/screen.h"
#include "platform/console.h"

namespace {

std::array<bool, kScreenRows> dirtyRows{};
bool started = false;

bool OnTerminal() { return platform::CurrentConsoleKind() == platform::ConsoleKind::Terminal; }
bool OnTranscript() { return platform::CurrentConsoleKind() == platform::ConsoleKind::Transcript; }

// DOS colour numbers to the ANSI colour order.
constexpr std::array<int, 8> kAnsiOrder{0, 4, 2, 6, 1, 5, 3, 7};

std::string SgrFor(std::uint8_t attribute) {
  if (!platform::ConsoleColours()) return "";
  const int foreground = attribute & 15;
  const int background = attribute >> 4;
  const int fg = (foreground >= 8 ? 90 : 30) + kAnsiOrder[foreground & 7];
  const int bg = (background >= 8 ? 100 : 40) + kAnsiOrder[background & 7];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

std::string TrimmedRowUtf8(int row) {
  std::string text = RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return Cp437TextToUtf8(text);
}

}  // namespace

void ViewStart() {
  dirtyRows.fill(false);
  started = true;
  // Scrolling region rows 1-24, no automatic wrap: the model places every cell.
  if (OnTerminal()) platform::ConsoleWrite("\x1b[?7l\x1b[1;24r");
}

void ViewRowChanged(int row) { dirtyRows[row - 1] = true; }

void ViewScrolled() {
  if (OnTerminal()) {
    platform::ConsoleWrite("\x1b[24;1H\n");
    dirtyRows[kOutputRows - 1] = true;
  }
}

void ViewLineCompleted(int row) {
  if (OnTranscript() && row <= kOutputRows) platform::ConsoleWrite(TrimmedRowUtf8(row) + "\n");
}

void ViewTextPlaced(int row) {
  if (OnTranscript() && row <= kOutputRows) platform::ConsoleWrite(TrimmedRowUtf8(row) + "\n");
}

void ViewRefresh() {
  if (!OnTerminal()) return;
  std::string out;
  for (int row = 1; row <= kScreenRows; ++row) {
    if (!dirtyRows[row - 1]) continue;
    dirtyRows[row - 1] = false;
    out += "\x1b[" + std::to_string(row) + ";1H";
    int attribute = -1;
    for (const Cell& cell : screen.cells[row - 1]) {
      if (cell.textAttribute != attribute) {
        attribute = cell.textAttribute;
        out += SgrFor(cell.textAttribute);
      }
      out += Cp437ToUtf8(cell.character);
    }
  }
  const int column = screen.column > kScreenColumns ? kScreenColumns : screen.column;
  out += "\x1b[" + std::to_string(screen.row) + ";" + std::to_string(column) + "H";
  platform::ConsoleWrite(out);
  platform::ConsoleFlush();
}

void ViewFinish() {
  if (!started) return;
  if (OnTerminal()) {
    ViewRefresh();
    if (platform::ConsoleColours()) platform::ConsoleWrite("\x1b[0m");
    platform::ConsoleWrite("\x1b[r\x1b[?7h");
    const int column = screen.column > kScreenColumns ? kScreenColumns : screen.column;
    platform::ConsoleWrite("\x1b[" + std::to_string(screen.row) + ";" + std::to_string(column) + "H");
  }
  platform::ConsoleFlush();
  started = false;
}
