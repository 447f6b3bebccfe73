/*
 * Text bound for the log is checked for control bytes, rewritten in caret notation if it holds
 * one, and handed to one outlet, which writes it to the file or, while gathering, appends it to a
 * buffer. The state is one global channel whose line buffer is reused between calls. A discarded
 * channel drops text before any of this.
 */
#include "output/log_channel.h"
#include "platform/ascii.h"
#include "platform/files/file_io.h"

LogChannel logChannel;

namespace {

// Appends text with its control bytes in caret notation.
void AppendVisible(std::string& shown, std::string_view text) {
  for (char c : text) {
    if (!platform::IsControlByte(c)) {
      shown += c;
      continue;
    }
    shown += '^';
    // Adding 0x40 turns 0x1B into '[' and 0x0D into 'M'; 0x7F would become 0xBF, outside ASCII,
    // hence its own case.
    shown += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
  }
}

bool HoldsControl(std::string_view text) {
  for (char c : text) {
    if (platform::IsControlByte(c)) return true;
  }
  return false;
}

void Put(std::string_view bytes) {
  if (logChannel.gathering) {
    logChannel.gathered.append(bytes);
    return;
  }
  platform::Write(logChannel.file, bytes);
}

}  // namespace

std::string VisibleControls(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 8);
  AppendVisible(shown, text);
  return shown;
}

bool OpenLogChannel(std::string_view logFileName) {
  return platform::Open(logChannel.file, logFileName, platform::OpenMode::Append);
}

void CloseLogChannel() { platform::Close(logChannel.file); }

void ForgetLogChannel() { logChannel = LogChannel{}; }

// Almost no text holds a control byte: such text is written as it is.
void WriteLog(std::string_view text) {
  if (logChannel.discarded) return;
  if (!HoldsControl(text)) {
    Put(text);
    return;
  }
  logChannel.line.clear();
  AppendVisible(logChannel.line, text);
  Put(logChannel.line);
}

void WriteLogLine(std::string_view text) {
  if (logChannel.discarded) return;
  // Gathered, the line goes straight to the rest; written, in one write.
  if (logChannel.gathering && !HoldsControl(text)) {
    logChannel.gathered.append(text).append("\r\n");
    return;
  }
  logChannel.line.clear();
  if (HoldsControl(text)) {
    AppendVisible(logChannel.line, text);
  } else {
    logChannel.line.append(text);
  }
  // Added after the escaping, which would otherwise show it as "^M^J".
  logChannel.line += "\r\n";
  Put(logChannel.line);
}

// Starting again before WriteGatheredLog drops what was gathered so far.
void GatherLog() {
  logChannel.gathering = true;
  logChannel.gathered.clear();
}

void WriteGatheredLog() {
  logChannel.gathering = false;
  // Nothing gathered means no write at all.
  if (!logChannel.gathered.empty() && !logChannel.discarded) platform::Write(logChannel.file, logChannel.gathered);
  logChannel.gathered.clear();
}
