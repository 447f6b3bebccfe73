// Shows the screen model on the host console: drawn with VT escapes on a
// terminal, or as a plain transcript of completed lines otherwise.
#pragma once

#include <string_view>

void ViewStart();
void ViewRowChanged(int row);
void ViewScrolled();
// Transcript: a row of the output region was completed by a line end or a wrap.
void ViewLineCompleted(int row);
// Transcript: a text placed straight into a row of the output region.
void ViewTextPlaced(int row, std::string_view text);
// Terminal: draws what changed since the last refresh and puts the cursor.
void ViewRefresh();
void ViewFinish();
