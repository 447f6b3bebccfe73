// Shows the screen model on the host console: drawn with VT escapes on a
// terminal, or as a plain transcript of completed lines otherwise.
#pragma once

void ViewStart();
void ViewRowChanged(int row);
void ViewScrolled();
// Transcript: a row of the output region was completed by a line end or a wrap.
void ViewLineCompleted(int row);
// Transcript: a row of the output region that received a text placed
// straight into its cells.
void ViewTextPlaced(int row);
// Terminal: draws what changed since the last refresh and puts the cursor.
void ViewRefresh();
void ViewFinish();
