// The run's log: a CR LF text file that is only ever appended to.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

struct LogChannel {
  platform::File file;
};

extern LogChannel logChannel;

// Opens the file for appending, creating it when missing. Failures go to the
// error trap.
bool OpenLogChannel(std::string_view logFileName);
void CloseLogChannel();

// Raw text into the log; a line end is "\r\n".
void WriteLog(std::string_view text);
