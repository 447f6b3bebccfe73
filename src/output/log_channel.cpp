#include "output/log_channel.h"

LogChannel logChannel;

bool OpenLogChannel(std::string_view logFileName) {
  return platform::Open(logChannel.file, logFileName, platform::OpenMode::Append);
}

void CloseLogChannel() { platform::Close(logChannel.file); }

void WriteLog(std::string_view text) { platform::Write(logChannel.file, text); }
