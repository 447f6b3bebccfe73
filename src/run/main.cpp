/*
 * Turns the arguments into one command and exits with its code.
 */
#include "platform/process/console.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  const bool inputClosed = platform::KeepStandardDescriptorsOpen();
  CommandLine commandLine = ReadCommandLine(argc, argv);
  // Parsing cannot know this; --post refuses closed input.
  commandLine.inputClosed = inputClosed;
  return RunCommandLine(commandLine);
}
