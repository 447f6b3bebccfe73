// Shows the screen model on the host console: drawn with VT escapes on a
// terminal, or as a plain transcript of completed lines otherwise.
//
// The terminal is drawn in frames: at most one every 20 ms while the run
// goes on, and the final one when the run ends. A frame writes only the
// cells that differ from what the terminal shows.
#pragma once

#include <cstdint>
#include <string_view>

#include "output/screen.h"

void ViewStart();
// A new run: nothing drawn, nor waiting to be; ViewStart starts the view.
void ForgetView();
void ViewRowChanged(int row);
// Terminal: the text is about to be written into the row from the column on.
// When a cell it changes holds a value that no frame has shown yet, a frame
// shows it first, so that what is overwritten in place (the last state of
// the progress bar) was on screen.
void ViewCellsOverwritten(int row, int column, std::string_view text, std::uint8_t attribute);
// Rows 1-24 of the model went up by one.
void ViewScrolled();
// Transcript: a row of the output region was completed by a line end or a wrap.
void ViewLineCompleted(int row);
// Transcript: a row of the output region that received a text placed
// straight into its cells.
void ViewTextPlaced(int row);
// Terminal: draws a frame when the last one is 20 ms old.
void ViewRefresh();
// Terminal: the final frame; the terminal's modes restored.
void ViewFinish();
