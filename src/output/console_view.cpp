#include "output/console_view.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "output/cp437.h"
#include "platform/process/console.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::milliseconds(20);

// The view of a run: what the terminal shows and what it is yet to be shown.
struct View {
  // What the terminal shows, in the model's row order: a scroll of the model
  // scrolls this picture too, and the terminal follows at the next frame.
  ScreenRows shown;
  std::array<bool, kScreenRows> dirtyRows{};  // may differ from what is shown
  std::array<bool, kScreenRows> wholeRows{};  // scrolled in: the terminal filled it, draw every cell
  int pendingScrolls = 0;
  int terminalAttribute = -1;  // the colours the terminal writes in; -1 unknown
  Clock::time_point lastFrame;
  bool started = false;
  std::string frame;  // kept between frames, so that its room is reused
};
View view;

bool OnTerminal() { return platform::CurrentConsoleKind() == platform::ConsoleKind::Terminal; }
bool OnTranscript() { return platform::CurrentConsoleKind() == platform::ConsoleKind::Transcript; }

// DOS colour numbers to the ANSI colour order.
constexpr std::array<int, 8> kAnsiOrder{0, 4, 2, 6, 1, 5, 3, 7};

void AppendGlyph(std::string& out, std::uint8_t character) {
  const Utf8Glyph& glyph = kCp437Utf8Glyphs[character];
  out.append(glyph.bytes, glyph.length);
}

void AppendNumber(std::string& out, int number) {
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (length > 0) out.push_back(digits[--length]);
}

void AppendSgr(std::string& out, std::uint8_t attribute) {
  if (!platform::ConsoleColours()) return;
  const int foreground = attribute & 15;
  const int background = attribute >> 4;
  out += "\x1b[0;";
  AppendNumber(out, (foreground >= 8 ? 90 : 30) + kAnsiOrder[foreground & 7]);
  out.push_back(';');
  AppendNumber(out, (background >= 8 ? 100 : 40) + kAnsiOrder[background & 7]);
  out.push_back('m');
}

void AppendCursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out.push_back(';');
  AppendNumber(out, column);
  out.push_back('H');
}

// Draws the dirty rows of the model, each from its first to its last cell
// that differs from what is shown, then puts the cursor.
void DrawFrame() {
  view.frame.clear();
  if (view.pendingScrolls > 0) {
    // The scrolling region is rows 1-24: a line feed on row 24 scrolls it.
    view.frame += "\x1b[24;1H";
    view.frame.append(static_cast<std::size_t>(view.pendingScrolls), '\n');
    view.pendingScrolls = 0;
  }
  for (std::size_t index = 0; index < kScreenRows; ++index) {
    if (!view.dirtyRows[index]) continue;
    const ScreenRow& model = screen.cells[index];
    ScreenRow& onScreen = view.shown[index];
    int first = 0;
    int last = kScreenColumns - 1;
    if (!view.wholeRows[index]) {
      while (first < kScreenColumns && model[first] == onScreen[first]) ++first;
      while (last >= first && model[last] == onScreen[last]) --last;
    }
    view.dirtyRows[index] = false;
    view.wholeRows[index] = false;
    if (first > last) continue;
    AppendCursorTo(view.frame, static_cast<int>(index) + 1, first + 1);
    for (int column = first; column <= last; ++column) {
      const Cell cell = model[column];
      if (cell.textAttribute != view.terminalAttribute) {
        view.terminalAttribute = cell.textAttribute;
        AppendSgr(view.frame, cell.textAttribute);
      }
      AppendGlyph(view.frame, cell.character);
      onScreen[column] = cell;
    }
  }
  AppendCursorTo(view.frame, screen.row, screen.column > kScreenColumns ? kScreenColumns : screen.column);
  platform::ConsoleWrite(view.frame);
  platform::ConsoleFlush();
  view.lastFrame = Clock::now();
}

// The row without its trailing blanks, as a UTF-8 line.
void WriteTranscriptRow(int row) {
  const ScreenRow& cells = screen.cells[static_cast<std::size_t>(row - 1)];
  int length = kScreenColumns;
  while (length > 0 && cells[length - 1].character == ' ') --length;
  // Each glyph is copied whole with its length byte and the end moved by its
  // length: one copy per cell, the next glyph overwriting the rest.
  char line[kScreenColumns * sizeof(Utf8Glyph::bytes) + sizeof(Utf8Glyph)];
  std::size_t size = 0;
  for (int column = 0; column < length; ++column) {
    // Printable ASCII, nearly every cell, is its own UTF-8.
    const std::uint8_t character = cells[column].character;
    if (character >= 0x20 && character < 0x7F) {
      line[size++] = static_cast<char>(character);
      continue;
    }
    const Utf8Glyph& glyph = kCp437Utf8Glyphs[character];
    std::memcpy(line + size, &glyph, sizeof glyph);
    size += glyph.length;
  }
  line[size++] = '\n';
  platform::ConsoleWrite(std::string_view(line, size));
}

}  // namespace

void ViewStart() {
  // The terminal is taken to show the model's blank screen, as it does after a clear.
  ForgetView();
  view.shown = screen.cells;
  view.started = true;
  // Scrolling region rows 1-24, no automatic wrap: the model places every cell.
  if (OnTerminal()) platform::ConsoleWrite("\x1b[?7l\x1b[1;24r");
}

void ForgetView() { view = View{}; }

void ViewRowChanged(int row) { view.dirtyRows[static_cast<std::size_t>(row - 1)] = true; }

void ViewCellsOverwritten(int row, int column, std::string_view text, std::uint8_t attribute) {
  const auto index = static_cast<std::size_t>(row - 1);
  if (!view.dirtyRows[index] || !OnTerminal()) return;
  const ScreenRow& model = screen.cells[index];
  const ScreenRow& onScreen = view.shown[index];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t at = static_cast<std::size_t>(column - 1) + i;
    const Cell next{static_cast<std::uint8_t>(text[i]), attribute};
    if (model[at] != next && model[at] != onScreen[at]) {
      DrawFrame();
      return;
    }
  }
}

void ViewScrolled() {
  if (!OnTerminal()) return;
  // The new row 24 counts as shown blank, so that text written into it is no
  // overwrite; the terminal's own blank row is drawn over whole.
  view.shown.ScrollUp(screen.cells[kOutputRows - 1][0]);
  for (int index = 0; index < kOutputRows - 1; ++index) {
    view.dirtyRows[index] = view.dirtyRows[index + 1];
    view.wholeRows[index] = view.wholeRows[index + 1];
  }
  view.dirtyRows[kOutputRows - 1] = true;
  view.wholeRows[kOutputRows - 1] = true;
  if (view.pendingScrolls < kOutputRows) ++view.pendingScrolls;
}

void ViewLineCompleted(int row) {
  if (OnTranscript() && row <= kOutputRows) WriteTranscriptRow(row);
}

void ViewTextPlaced(int row) {
  if (OnTranscript() && row <= kOutputRows) WriteTranscriptRow(row);
}

void ViewRefresh() {
  if (!OnTerminal()) return;
  if (Clock::now() - view.lastFrame >= kFrameInterval) DrawFrame();
}

void ViewFinish() {
  if (!view.started) return;
  if (OnTerminal()) {
    DrawFrame();
    if (platform::ConsoleColours()) platform::ConsoleWrite("\x1b[0m");
    platform::ConsoleWrite("\x1b[r\x1b[?7h");
    view.frame.clear();
    AppendCursorTo(view.frame, screen.row, screen.column > kScreenColumns ? kScreenColumns : screen.column);
    platform::ConsoleWrite(view.frame);
  }
  platform::ConsoleFlush();
  view.started = false;
}
