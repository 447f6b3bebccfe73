// Locks over a whole open file.
#pragma once

#include "platform/file.h"

namespace platform {

// One fcntl lock over offset 0, length 2^32 - 1, without waiting: for
// writing, or for reading on a file opened for reading alone. The lock is the
// process's (not an open file description's): taken again over a lock of
// ours it is changed in place, and the close of the file releases it (so
// would the close of any other descriptor the process holds for the same
// file). A stored message keeps its lock from its read until its close; so
// does a file of our own making.
bool LockWhole(File& file);
bool UnlockWhole(File& file);

}  // namespace platform
