#include "platform/process/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

namespace {

// The process's console, not a run's: its kind as the caller chose it for
// the runs to come (or as standard output is), what NO_COLOR and
// JOURNAL_STREAM say, asked once, and the bytes not yet written, which each
// run flushes as it ends.
struct Console {
  std::optional<ConsoleKind> kind;
  std::optional<bool> colours;
  std::optional<bool> toJournal;
  std::string pending;
};
Console console;

// JOURNAL_STREAM is "device:inode" of the stream the journal reads; it is
// standard error's only when they match, not merely when it is set (a
// child of a service whose standard error was redirected inherits it).
bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || ::fstat(STDERR_FILENO, &info) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  return device == info.st_dev && inode == info.st_ino;
}

// A terminal that cannot place the cursor (TERM=dumb), or none named, gets
// the transcript, as a pipe does.
bool TerminalCanDraw() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

void WriteAll(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;  // the console cannot fail the run
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string SandboxHint(std::string_view hostPath) {
  struct Hidden {
    std::string_view below;
    std::string_view setting;
  };
  // What Debian's netship.service hides: the homes, and the host's /tmp
  // behind a private one.
  static constexpr Hidden kHidden[] = {{"/home/", "ProtectHome=yes"},  {"/root/", "ProtectHome=yes"},
                                       {"/run/user/", "ProtectHome=yes"}, {"/tmp/", "PrivateTmp=yes"},
                                       {"/var/tmp/", "PrivateTmp=yes"}};
  if (!StandardErrorIsJournal()) return {};
  for (const Hidden& hidden : kHidden) {
    if (hostPath.rfind(hidden.below, 0) == 0 || std::string(hostPath) + "/" == hidden.below) {
      return " (hidden from the service by " + std::string(hidden.setting) +
             " in its unit: use a path it sees, or change that with systemctl edit)";
    }
  }
  return {};
}

namespace {

// Standard output thrown away: a transcript written there would be read by
// no one, so none is made.
bool OutputDiscarded() {
  struct stat out {};
  struct stat null {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
}

}  // namespace

ConsoleKind CurrentConsoleKind() {
  if (!console.kind) {
    if (::isatty(STDOUT_FILENO) && TerminalCanDraw()) {
      console.kind = ConsoleKind::Terminal;
    } else {
      console.kind = OutputDiscarded() ? ConsoleKind::Quiet : ConsoleKind::Transcript;
    }
  }
  return *console.kind;
}

void SetConsoleKind(ConsoleKind kind) { console.kind = kind; }

bool ConsoleColours() {
  if (!console.colours) {
    const char* noColour = std::getenv("NO_COLOR");
    console.colours = noColour == nullptr || *noColour == '\0';
  }
  return *console.colours;
}

void ConsoleErrorLine(std::string_view line, LineLevel level) {
  if (CurrentConsoleKind() == ConsoleKind::Silent) return;
  if (!console.toJournal) console.toJournal = StandardErrorIsJournal();
  std::string text = *console.toJournal ? (level == LineLevel::Error ? "<3>" : "<4>") : "";
  text.append(line);
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

bool FailureLinesWanted() {
  switch (CurrentConsoleKind()) {
    case ConsoleKind::Silent: return false;
    case ConsoleKind::Terminal: return !::isatty(STDERR_FILENO);
    case ConsoleKind::Transcript: {
      // Into the transcript itself (2>&1, cron) they would only repeat the
      // failure reports; the journal takes them for their levels.
      if (!console.toJournal) console.toJournal = StandardErrorIsJournal();
      struct stat out {};
      struct stat err {};
      const bool same = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                        out.st_dev == err.st_dev && out.st_ino == err.st_ino;
      return !same || *console.toJournal;
    }
    case ConsoleKind::Quiet: return true;
  }
  return true;
}

void ConsoleWrite(std::string_view bytes) {
  if (CurrentConsoleKind() == ConsoleKind::Silent) return;
  console.pending.append(bytes);
  if (console.pending.size() >= 1 << 16) ConsoleFlush();
}

void ConsoleFlush() {
  WriteAll(STDOUT_FILENO, console.pending);
  console.pending.clear();
}

bool KeepStandardDescriptorsOpen() {
  bool inputClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    inputClosed |= fd == STDIN_FILENO;
    // The lowest free number is fd itself: those below it are open now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  return inputClosed;
}

}  // namespace platform
