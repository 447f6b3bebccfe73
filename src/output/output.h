// The output operations every routine reports through: the screen (rows
// 1-24 scroll, row 25 is the status row) and the run's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The text and a line end on the screen, and the same text as one log line.
void reportLine(std::string_view text);
// The same for a line made of a label and what it names ("Killing Message
// -> " and a path): the two are never joined into a string of their own.
void reportLine(std::string_view label, std::string_view subject);
void screenLine(std::string_view text);
void logLine(std::string_view text);
// The text without a line end, on screen and log; the next output continues it.
void reportText(std::string_view text);
void screenText(std::string_view text);

// Straight into the cells from (row, column) on, without moving the cursor or
// changing the colours; column 0 centres the text.
void writeAt(int row, int column, int foreground, int background, std::string_view text);
void setColors(int foreground, int background);
void moveCursor(int row, int column);
// Blanks rows 1-24 in the current colours; the status row keeps its content.
void clearScreen();

// A number as report lines show it: a leading blank when not negative.
std::string ReportForm(long number);
// The same without the leading blank.
std::string Trimmed(long number);

// Output held back while a group of messages goes to disk, so that the
// lines of each message still stand in their order, those of its steps at
// the group's end included: from HoldOutput on, every operation above is
// queued; a slot opened at a mark of the queue takes what follows until it
// is closed, and is shown at that place; ReleaseOutput shows it all, in that
// order, the log's part in one write.
void HoldOutput();
std::size_t HeldOutputMark();
void OpenOutputSlot(std::size_t mark);
void CloseOutputSlot();
void ReleaseOutput();
// A new run: nothing held, nothing queued (what a run left queued is
// dropped: ReleaseOutput shows it at the run's end).
void ForgetHeldOutput();

// The lines made while it lives stand in the slot at its mark, wherever
// they are made; To moves them on to another mark.
class InOutputSlot {
 public:
  explicit InOutputSlot(std::size_t mark) { OpenOutputSlot(mark); }
  ~InOutputSlot() { CloseOutputSlot(); }
  InOutputSlot(const InOutputSlot&) = delete;
  InOutputSlot& operator=(const InOutputSlot&) = delete;
  void To(std::size_t mark) {
    CloseOutputSlot();
    OpenOutputSlot(mark);
  }
};
