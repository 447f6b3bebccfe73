// The host console: standard output, a terminal or not.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class ConsoleKind {
  Terminal,    // standard output is a terminal: the screen is drawn with VT escapes
  Transcript,  // anything else: completed lines as plain UTF-8 text
  Quiet,       // --quiet: no screen and no transcript; standard error and the summary still written
  Silent,      // nothing is written, not even to standard error (in-process tests, fuzzing)
};

// Chosen once unless set: a terminal only when standard output is one and
// TERM names one that is not "dumb".
ConsoleKind CurrentConsoleKind();
void SetConsoleKind(ConsoleKind kind);

// False when NO_COLOR is set and not empty: the terminal is drawn without
// colour escapes.
bool ConsoleColours();

enum class LineLevel { Error, Warning };

// One line on standard error unless the console is silent: what went wrong
// before the log could say it, or a failure of the run. Where JOURNAL_STREAM
// names standard error (the journal, device:inode), the line starts with its
// syslog level, "<3>" for an error and "<4>" for a warning.
void ConsoleErrorLine(std::string_view line, LineLevel level = LineLevel::Error);

// Where standard error is the journal, a path that a service's sandbox
// hides (ProtectHome=, PrivateTmp=) gets a hint naming the setting, since
// the sysop sees it exist outside: " (hidden from the service by
// ProtectHome=yes ...)". Otherwise empty.
std::string SandboxHint(std::string_view hostPath);

// True when the run's failures want their lines on standard error: not
// where the screen is drawn on a terminal that standard error is too, and
// never on a silent console.
bool FailureLinesWanted();

// At the start of the process: a standard descriptor the caller left closed
// is opened on /dev/null, so that no file the run opens takes its number
// and gets the screen, the error lines or, as standard input, is posted as
// a letter's text. Tells whether standard input was closed.
bool KeepStandardDescriptorsOpen();

void ConsoleWrite(std::string_view bytes);
void ConsoleFlush();

}  // namespace platform
