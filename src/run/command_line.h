// The command line: the few options the program answers itself, and
// otherwise the whole command tail as the configuration path.
#pragma once

#include <string>
#include <vector>

enum class Command {
  Run,      // the tail is the configuration path
  Help,     // --help, -h
  Version,  // --version, -V
  Check,    // --check [CONFIG]: the tail after it is the configuration path
  Post,     // --post [CONFIG] and its options: a new message from standard input
  DryRun,   // --dry-run [CONFIG]: what a run would do, touching nothing
};

struct CommandLine {
  Command command = Command::Run;
  bool quiet = false;              // -q, --quiet: before the rest
  bool strict = false;             // --strict: before the rest
  std::string tail;                // the words that follow, joined by blanks
  std::vector<std::string> words;  // the same words one by one
  bool inputClosed = false;        // the caller left standard input closed
};

// Options count only as the first words: -q, --quiet and --strict, in any
// order, then --check or --post; --help, -h, --version and -V only alone.
// Anything else is a run, exactly as before there were options.
CommandLine ReadCommandLine(int argc, const char* const* argv);

// Carries the command out; returns the process's exit code.
int RunCommandLine(const CommandLine& commandLine);
