#include "output/output.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "output/console_view.h"
#include "output/log_channel.h"
#include "output/screen.h"

namespace {

// Writes cells of one row from the column on.
void PutCells(int row, int column, std::string_view text, std::uint8_t attribute) {
  // Must come before the cells are written: the view compares the old cells with the new text and
  // may draw a frame of the old ones.
  ViewCellsOverwritten(row, column, text, attribute);
  ViewRowChanged(row);
  Cell* cells = screen.cells[static_cast<std::size_t>(row - 1)].data() + (column - 1);
  for (std::size_t i = 0; i < text.size(); ++i) cells[i] = Cell{static_cast<std::uint8_t>(text[i]), attribute};
}

// Ends the line at the cursor: the next row, or on rows 24 and 25 a scroll
// of rows 1-24 with the cursor at the start of row 24.
void EndLine() {
  // The view reads the finished row from the model, so it is told before the cursor moves or a
  // scroll shifts the rows.
  ViewLineCompleted(screen.row);
  screen.column = 1;
  if (screen.row < kOutputRows) {
    ++screen.row;
    return;
  }
  screen.cells.ScrollUp(Cell{' ', TextAttribute(screen.foreground, screen.background)});
  screen.row = kOutputRows;
  // Told after the model has scrolled, because the view takes its blank cell from the new row 24.
  ViewScrolled();
}

void PutText(std::string_view text) {
  if (text.empty()) return;
  const int room = kScreenColumns - screen.column + 1;
  // Text too long for the rest of the row starts on a new one: at column 75 there is room for 6,
  // so 10 characters move down whole. At column 1 a new row would gain nothing, and the loop below
  // splits the text.
  if (screen.column != 1 && static_cast<int>(text.size()) > room) EndLine();
  const std::uint8_t attribute = TextAttribute(screen.foreground, screen.background);
  while (!text.empty()) {
    // A full row leaves the cursor at column 81 and is ended only when more text comes, so an
    // 80-character screenLine ends one row, not two.
    if (screen.column > kScreenColumns) EndLine();
    const std::size_t fits = std::min(text.size(), static_cast<std::size_t>(kScreenColumns - screen.column + 1));
    PutCells(screen.row, screen.column, text.substr(0, fits), attribute);
    screen.column += static_cast<int>(fits);
    text.remove_prefix(fits);
  }
}

enum class OpKind { ReportLine, ScreenLine, LogLine, ReportText, ScreenText, WriteAt, SetColors, MoveCursor, Clear };

// A queued operation; its text lies in heldText, so that queueing a line
// costs no allocation of its own.
struct HeldOp {
  OpKind kind;
  std::size_t textAt = 0, textSize = 0;
  int a = 0, b = 0, c = 0, d = 0;
};

// A slot's operations lie in slotOps from first to end: slots are open one
// at a time, so that each one's are queued together, and a slot costs no
// vector of its own.
struct HeldSlot {
  std::size_t mark;
  std::size_t first, end;
};

// Output held from HoldOutput to ReleaseOutput: the operations queued, and
// those of the slots opened for places before the end.
struct HeldOutput {
  bool holding = false;
  std::vector<HeldOp> ops;
  std::vector<HeldSlot> slots;
  std::vector<HeldOp> slotOps;
  std::string text;  // the texts of every queued operation, one after another
  bool slotOpen = false;
  std::string joined;  // a label and its subject as one line, when nothing is held
};
HeldOutput held;

// Into the open slot, or at the end of the queue.
void Queue(const HeldOp& op) {
  if (!held.slotOpen) {
    held.ops.push_back(op);
    return;
  }
  held.slotOps.push_back(op);
  held.slots.back().end = held.slotOps.size();
}

// True when the operation was queued, not done.
bool Held(OpKind kind, std::string_view text = {}, int a = 0, int b = 0, int c = 0, int d = 0) {
  if (!held.holding) return false;
  Queue({kind, held.text.size(), text.size(), a, b, c, d});
  held.text.append(text);
  return true;
}

void Replay(const HeldOp& op, std::string_view texts) {
  const std::string_view text = texts.substr(op.textAt, op.textSize);
  switch (op.kind) {
    case OpKind::ReportLine: reportLine(text); break;
    case OpKind::ScreenLine: screenLine(text); break;
    case OpKind::LogLine: logLine(text); break;
    case OpKind::ReportText: reportText(text); break;
    case OpKind::ScreenText: screenText(text); break;
    case OpKind::WriteAt: writeAt(op.a, op.b, op.c, op.d, text); break;
    case OpKind::SetColors: setColors(op.a, op.b); break;
    case OpKind::MoveCursor: moveCursor(op.a, op.b); break;
    case OpKind::Clear: clearScreen(); break;
  }
}

}  // namespace

void HoldOutput() { held.holding = true; }
std::size_t HeldOutputMark() { return held.ops.size(); }

void OpenOutputSlot(std::size_t mark) {
  if (!held.holding) return;
  held.slots.push_back({mark, held.slotOps.size(), held.slotOps.size()});
  held.slotOpen = true;
}

void CloseOutputSlot() { held.slotOpen = false; }

void ReleaseOutput() {
  if (!held.holding) return;
  held.holding = false;
  held.slotOpen = false;
  // Taken out first: a run that ends during the replay leaves nothing queued.
  std::vector<HeldOp> ops = std::move(held.ops);
  std::vector<HeldSlot> slots = std::move(held.slots);
  std::vector<HeldOp> slotOps = std::move(held.slotOps);
  std::string texts = std::move(held.text);
  held.ops.clear();
  held.slots.clear();
  held.slotOps.clear();
  held.text.clear();
  std::stable_sort(slots.begin(), slots.end(), [](const HeldSlot& x, const HeldSlot& y) { return x.mark < y.mark; });
  GatherLog();
  std::size_t slot = 0;
  for (std::size_t i = 0; i <= ops.size(); ++i) {
    for (; slot < slots.size() && slots[slot].mark <= i; ++slot) {
      for (std::size_t k = slots[slot].first; k < slots[slot].end; ++k) Replay(slotOps[k], texts);
    }
    if (i < ops.size()) Replay(ops[i], texts);
  }
  WriteGatheredLog();
  // Their room is kept for the next group.
  ops.clear();
  slots.clear();
  slotOps.clear();
  texts.clear();
  held.ops = std::move(ops);
  held.slots = std::move(slots);
  held.slotOps = std::move(slotOps);
  held.text = std::move(texts);
}

void ForgetHeldOutput() { held = HeldOutput{}; }

void screenText(std::string_view text) {
  if (Held(OpKind::ScreenText, text)) return;
  PutText(text);
  ViewRefresh();
}

void screenLine(std::string_view text) {
  if (Held(OpKind::ScreenLine, text)) return;
  PutText(text);
  EndLine();
  ViewRefresh();
}

void logLine(std::string_view text) {
  if (Held(OpKind::LogLine, text)) return;
  WriteLogLine(text);
}

void reportLine(std::string_view text) {
  // Queued as one operation; on replay holding is false, so the two calls below act at once.
  if (Held(OpKind::ReportLine, text)) return;
  screenLine(text);
  logLine(text);
}

void reportLine(std::string_view label, std::string_view subject) {
  if (held.holding) {
    Queue({OpKind::ReportLine, held.text.size(), label.size() + subject.size()});
    held.text.append(label).append(subject);
    return;
  }
  // screenLine and logLine never come back here: the buffer is free again when they return.
  held.joined.assign(label).append(subject);
  reportLine(held.joined);
}

void reportText(std::string_view text) {
  if (Held(OpKind::ReportText, text)) return;
  screenText(text);
  WriteLog(text);
}

void writeAt(int row, int column, int foreground, int background, std::string_view text) {
  if (text.empty()) return;
  if (Held(OpKind::WriteAt, text, row, column, foreground, background)) return;
  if (column == 0) {
    // Centred: (80 - length) / 2, a half going to the even neighbour.
    column = static_cast<int>(std::nearbyint((kScreenColumns - static_cast<double>(text.size())) / 2.0));
  }
  if (column < 1) {
    // A centred text wider than the row: what falls left of column 1 is not shown.
    text.remove_prefix(std::min(text.size(), static_cast<std::size_t>(1 - column)));
    column = 1;
  }
  // A column beyond 80 leaves no room, and the subtraction is skipped so that it cannot go
  // negative and turn into a huge size.
  const std::size_t fits = column > kScreenColumns ? 0 : static_cast<std::size_t>(kScreenColumns - column + 1);
  PutCells(row, column, text.substr(0, std::min(text.size(), fits)), TextAttribute(foreground, background));
  ViewTextPlaced(row);
  ViewRefresh();
}

void setColors(int foreground, int background) {
  if (Held(OpKind::SetColors, {}, foreground, background)) return;
  screen.foreground = foreground;
  screen.background = background;
}

void moveCursor(int row, int column) {
  if (Held(OpKind::MoveCursor, {}, row, column)) return;
  screen.row = row;
  screen.column = column;
  ViewRefresh();
}

void clearScreen() {
  if (Held(OpKind::Clear)) return;
  const std::uint8_t attribute = TextAttribute(screen.foreground, screen.background);
  const std::string blanks(kScreenColumns, ' ');
  for (int row = 1; row <= kOutputRows; ++row) PutCells(row, 1, blanks, attribute);
  screen.row = 1;
  screen.column = 1;
  ViewRefresh();
}

std::string ReportForm(long number) {
  // 5 becomes " 5" and -5 stays "-5", the sign taking the blank's place.
  return number < 0 ? std::to_string(number) : " " + std::to_string(number);
}

std::string Trimmed(long number) { return std::to_string(number); }
