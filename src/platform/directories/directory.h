// The DOS directory search over a host directory: one listing at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Starts a listing of the entries matching the pattern (a DOS wildcard
// such as "NETMAIL\*.msg", letter case ignored) that carry no attribute
// outside the mask. 0: an entry was found; -1: the pattern is empty;
// otherwise a DOS error code (18 no more files, 3 path not found).
int FindFirstMatch(std::string_view pattern, int attributeMask);
int FindNextMatch();
// Copies the current entry's name (8.3, upper case) into the buffer, which
// must hold at least 12 characters; returns its length, or -1 for a short
// buffer. Characters after the name keep what they held.
int FoundName(char* buffer, std::size_t bufferSize);
// The host path of the current entry under the name it has on disk: "1.msg"
// and "1.MSG" side by side are two entries, each opened by its own name.
std::string FoundHostPath();

// A new run: no listing in hand (its directory, if relative, may be
// another one the next time).
void ForgetListing();

}  // namespace platform
