#include "output/log_channel.h"

LogChannel logChannel;

namespace {

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string VisibleControls(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 8);
  for (char c : text) {
    if (!IsControl(c)) {
      shown += c;
      continue;
    }
    shown += '^';
    shown += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
  }
  return shown;
}

bool OpenLogChannel(std::string_view logFileName) {
  return platform::Open(logChannel.file, logFileName, platform::OpenMode::Append);
}

void CloseLogChannel() { platform::Close(logChannel.file); }

void WriteLog(std::string_view text) { platform::Write(logChannel.file, VisibleControls(text)); }

void WriteLogLine(std::string_view text) { platform::Write(logChannel.file, VisibleControls(text) + "\r\n"); }
