/*
 * Gathers standard output in one shared buffer until it reaches 65536 bytes or ConsoleFlush is
 * called, while error lines bypass the buffer and may appear before text written earlier. The
 * console kind and the colour choice are worked out at first use and then kept, so later changes
 * to the environment have no effect. SetConsoleKind replaces the kind at any time.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

namespace {

std::optional<ConsoleKind> chosenKind;
std::optional<bool> chosenColours;
std::string pending;

// A terminal that cannot place the cursor (TERM=dumb), or none named, gets
// the transcript, as a pipe does.
bool TerminalCanDraw() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// write may take only part of the bytes, so the loop goes on with the remainder: if 60 of 100 are
// taken, 40 are left.
void WriteAll(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;  // the console cannot fail the run
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

ConsoleKind CurrentConsoleKind() {
  if (!chosenKind) {
    chosenKind = ::isatty(STDOUT_FILENO) && TerminalCanDraw() ? ConsoleKind::Terminal : ConsoleKind::Transcript;
  }
  return *chosenKind;
}

void SetConsoleKind(ConsoleKind kind) { chosenKind = kind; }

bool ConsoleColours() {
  if (!chosenColours) {
    const char* noColour = std::getenv("NO_COLOR");
    chosenColours = noColour == nullptr || *noColour == '\0';
  }
  return *chosenColours;
}

void ConsoleErrorLine(std::string_view line) {
  if (CurrentConsoleKind() != ConsoleKind::Silent) WriteAll(STDERR_FILENO, std::string(line) + "\n");
}

void ConsoleWrite(std::string_view bytes) {
  if (CurrentConsoleKind() == ConsoleKind::Silent) return;
  pending.append(bytes);
  if (pending.size() >= 1 << 16) ConsoleFlush();
}

void ConsoleFlush() {
  WriteAll(STDOUT_FILENO, pending);
  pending.clear();
}

}  // namespace platform
