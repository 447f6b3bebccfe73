// The host console: standard output, a terminal or not.
#pragma once

#include <string_view>

namespace platform {

enum class ConsoleKind {
  Terminal,    // standard output is a terminal: the screen is drawn with VT escapes
  Transcript,  // anything else: completed lines as plain UTF-8 text
  Silent,      // nothing is written, not even to standard error (in-process tests, fuzzing)
};

// Chosen once unless set: a terminal only when standard output is one and
// TERM names one that is not "dumb".
ConsoleKind CurrentConsoleKind();
void SetConsoleKind(ConsoleKind kind);

// False when NO_COLOR is set and not empty: the terminal is drawn without
// colour escapes.
bool ConsoleColours();

// One line on standard error unless the console is silent: what went wrong
// before the log could say it.
void ConsoleErrorLine(std::string_view line);

void ConsoleWrite(std::string_view bytes);
void ConsoleFlush();

}  // namespace platform
