// How every file routine of this layer reports its failure: to the error
// trap, with the ErrorCode that names it, keeping why for LastFailureText.
// Each returns false, so that a routine can end with its report.
#pragma once

#include <string>

#include "platform/error_codes.h"

namespace platform {

// hostPath: the file or directory the step worked on, for the report.
bool Fail(ErrorCode code, const std::string& hostPath = {});

// A step on a file whose open failed (52), or whose lock another program
// holds (70): the failure that stops it was reported already.
bool FailNotOpen(const std::string& hostPath);
bool FailLockedByOther(const std::string& hostPath);

// A step that looked a name up: ENOENT is "Path not found" when a
// directory on the way is missing.
bool FailErrno(int err, const std::string& hostPath = {});

// A step that looked no name up: no directory to tell missing.
bool FailErrnoAt(int err, const std::string& hostPath);

// A file refused for what it is (or its name for what it holds): reported
// with the code of err, said as what.
bool Refuse(const char* what, int err, const std::string& hostPath);

// Why the last file operation failed, for a line that says why: what the
// file was when Open refused it for that ("not a regular file", "a
// symbolic link"), otherwise the system's text for its errno.
std::string LastFailureText();

// A setting or subject holding a NUL names no file: the system would take
// the path cut at the NUL, another file than the one named.
bool HoldsNul(const std::string& hostPath);

}  // namespace platform
