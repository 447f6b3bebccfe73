// The program's failure numbering, and how Linux failures map onto it.
#pragma once

#include <cstdint>

using ErrorCode = std::int16_t;

namespace platform {

// What kind of step met the errno: the same errno names different failures
// depending on whether a file was being opened, removed or written.
enum class FailureContext { OpenExisting, Create, Delete, InPlace, Lock };

// Maps errno to the ErrorCode whose text names the failure. ENOENT is 53
// "File not found" unless a directory on the way is missing (76).
ErrorCode ErrorCodeForErrno(int err, bool directoryMissing = false);

}  // namespace platform
