// netship --dry-run [CONFIG]: what a run would do with each message, and
// why, without doing any of it.
#pragma once

#include <string_view>

// Reads the configuration and the NetMail directory as a run would and
// prints one line per message on standard output: packed for a robot,
// packed as routed, bundle moved or left, with the reason. Returns the exit
// code the run would give (strict: as --strict would end it). Creates,
// changes, renames, locks for writing or deletes no file and writes no log
// line; messages and bundles are opened for reading alone.
int DryRun(std::string_view commandTail, bool strict = false);
