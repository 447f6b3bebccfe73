// The program's failure numbering, and how Linux failures map onto it.
#pragma once

#include <cstdint>

using ErrorCode = std::int16_t;

// Every code the program raises, named once; each has its text in the error
// messages' table.
inline constexpr ErrorCode kIllegalFunctionCall = 5;  // a text position before the start of its text
inline constexpr ErrorCode kOverflow = 6;             // a number outside the signed 16-bit range
inline constexpr ErrorCode kOutOfMemory = 7;
inline constexpr ErrorCode kDeviceFault = 25;  // reported without a screen of its own
inline constexpr ErrorCode kOutOfPaper = 27;   // likewise
inline constexpr ErrorCode kFileNotOpen = 52;  // "Bad file name or number": a step on a file not open
inline constexpr ErrorCode kFileNotFound = 53;
inline constexpr ErrorCode kDeviceIoError = 57;
inline constexpr ErrorCode kFileAlreadyExists = 58;
inline constexpr ErrorCode kDiskFull = 61;
inline constexpr ErrorCode kInputPastEnd = 62;
inline constexpr ErrorCode kBadFileName = 64;
inline constexpr ErrorCode kTooManyFiles = 67;
inline constexpr ErrorCode kPermissionDenied = 70;
inline constexpr ErrorCode kPathFileAccessError = 75;
inline constexpr ErrorCode kPathNotFound = 76;

// The results of the directory and attribute queries, which report nothing:
// 0 found, or one of these.
inline constexpr int kQueryFileNotFound = 2;
inline constexpr int kQueryPathNotFound = 3;
inline constexpr int kQueryNoMoreFiles = 18;

namespace platform {

// Maps errno to the ErrorCode whose text names the failure. ENOENT is 53
// "File not found" unless a directory on the way is missing (76).
ErrorCode ErrorCodeForErrno(int err, bool directoryMissing = false);

}  // namespace platform
