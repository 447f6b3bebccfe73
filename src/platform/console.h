// The host console: standard output, a terminal or not.
#pragma once

#include <string_view>

namespace platform {

enum class ConsoleKind {
  Terminal,    // standard output is a terminal: the screen is drawn with VT escapes
  Transcript,  // anything else: completed lines as plain UTF-8 text
  Silent,      // nothing is written (in-process tests)
};

// Chosen once from standard output unless set.
ConsoleKind CurrentConsoleKind();
void SetConsoleKind(ConsoleKind kind);

void ConsoleWrite(std::string_view bytes);
void ConsoleFlush();

}  // namespace platform
