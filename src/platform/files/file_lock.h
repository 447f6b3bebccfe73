// Locks over a whole open file.
#pragma once

#include "platform/files/file.h"

namespace platform {

// One fcntl lock over offset 0, length 2^32 - 1, without waiting: for
// writing, or for reading on a file opened for reading alone; none on a file
// still under its working name (nothing to keep off it). The lock is the
// process's (not an open file description's): taken again over a lock of
// ours it is changed in place, and the close of the file releases it (so
// would the close of any other descriptor the process holds for the same
// file). A stored message keeps its lock from its read until its close; a
// file of our own making keeps any lock of ours until its close as well, its
// unlock asking nothing of the system.
bool LockWhole(File& file);
bool UnlockWhole(File& file);

}  // namespace platform
