// One run of the program, from start-up to its exit code.
#pragma once

#include <string>
#include <string_view>

// The configuration path from the command tail: leading blanks removed,
// a-z in capitals; empty gives "netship.cfg".
std::string ConfigurationPath(std::string_view commandTail);

// Runs the whole batch step and returns the process's exit code.
int RunNetShip(std::string_view commandTail);
