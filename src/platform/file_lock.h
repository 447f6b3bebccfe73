// Locks over a whole open file.
#pragma once

#include "platform/file.h"

namespace platform {

// One fcntl lock over offset 0, length 2^32 - 1, without waiting: for
// writing, or for reading on a file opened for reading alone. A file of our
// own making keeps its lock until its close releases it, which in every use
// follows the unlock at once.
bool LockWhole(File& file);
bool UnlockWhole(File& file);

}  // namespace platform
