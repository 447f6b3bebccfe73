// One run of the program, from start-up to its exit code.
#pragma once

#include "config/settings.h"

#include <string>
#include <string_view>

// The configuration path from the command tail: leading blanks removed,
// a-z in capitals; empty gives "netship.cfg".
std::string ConfigurationPath(std::string_view commandTail);
// The same as the sysop gave it, letter case kept, for lines that name the
// file to them (an editor opens "netship.cfg:12:" as it stands).
std::string GivenConfigurationPath(std::string_view commandTail);

// How a service runs it: without screen or transcript (the log as always,
// one summary line), and with a failure told by the exit code.
struct RunChoices {
  bool quiet = false;   // --quiet
  bool strict = false;  // --strict
};

// Runs the whole batch step and returns the process's exit code.
int RunNetShip(std::string_view commandTail, const RunChoices& choices = {});

// Started as root, a run works as the owner of OUTBOUND from right after
// its configuration is read, before the log, the node's record or any mail
// or flow file is opened: whoever may write the mail directories cannot
// have it do what they could not. An OUTBOUND of root's leaves it root.
// Empty when done; otherwise the line that says why it cannot be, and the
// caller does nothing more.
// OUTBOUND is found here, once, for the rest of the run.
std::string TakeOutboundOwnersIdentity(const Settings& settings);
