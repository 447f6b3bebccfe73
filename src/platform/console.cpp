#include "platform/console.h"

#include <unistd.h>

#include <optional>
#include <string>

namespace platform {

namespace {

std::optional<ConsoleKind> chosenKind;
std::string pending;

}  // namespace

ConsoleKind CurrentConsoleKind() {
  if (!chosenKind) chosenKind = ::isatty(STDOUT_FILENO) ? ConsoleKind::Terminal : ConsoleKind::Transcript;
  return *chosenKind;
}

void SetConsoleKind(ConsoleKind kind) { chosenKind = kind; }

void ConsoleWrite(std::string_view bytes) {
  if (CurrentConsoleKind() == ConsoleKind::Silent) return;
  pending.append(bytes);
  if (pending.size() >= 1 << 16) ConsoleFlush();
}

void ConsoleFlush() {
  std::string_view rest = pending;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) break;  // the console cannot fail the run
    rest.remove_prefix(static_cast<size_t>(n));
  }
  pending.clear();
}

}  // namespace platform
