// This process and others, by their process id.
#pragma once

#include <sys/types.h>

namespace platform {

// The process id of this run, asked once: it names our working files and
// the mark in a busy flag.
long OwnProcessId();

// True when no process has the id any longer: a run that left a busy flag
// or a working file behind was killed.
bool ProcessGone(long pid);

// The user whose rights the run has now: the owner of every file it makes.
uid_t OwnUserId();

// How many files this process may hold open at once (its soft limit).
long OpenFilesAllowed();
// Raises the soft limit toward wanted, as far as the hard limit lets it.
void AllowOpenFiles(long wanted);

}  // namespace platform
