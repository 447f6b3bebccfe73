// The run's log: a CR LF text file that is only ever appended to.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/file.h"

struct LogChannel {
  platform::File file;
  // A dry run's: its lines go nowhere, and no file is opened for them.
  bool discarded = false;
  // The line being written, kept between lines so that its room is reused.
  std::string line;
  // From GatherLog to WriteGatheredLog: what is written, for one write.
  bool gathering = false;
  std::string gathered;
};

extern LogChannel logChannel;

// Opens the file for appending, creating it when missing; only a regular
// file is taken, and a FIFO or device is never waited on. Failures go to
// the error trap.
bool OpenLogChannel(std::string_view logFileName);
void CloseLogChannel();
// A new run: no log open, nothing gathered, its lines written again.
void ForgetLogChannel();

// Text into the log, its control bytes (below 0x20, and 0x7F) in caret
// notation ("^[" for ESC, "^M" for CR, "^?" for DEL), so that a message's
// fields cannot drive a terminal that shows the log nor forge a line of it;
// no text of the program's own holds such bytes.
void WriteLog(std::string_view text);
// The same, ended by "\r\n", in one write.
void WriteLogLine(std::string_view text);

std::string VisibleControls(std::string_view text);

// From GatherLog on, what is written to the log is gathered, and
// WriteGatheredLog writes it in one write.
void GatherLog();
void WriteGatheredLog();
