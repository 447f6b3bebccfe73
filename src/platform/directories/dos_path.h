// DOS paths on a Linux file system.
//
// Settings and report lines keep paths as DOS text ("C:\FIDO\NETMAIL\12.MSG");
// only this layer turns them into host paths. "\" and "/" both separate
// components; a leading drive letter "X:" is dropped, so such a path starts
// at the host root; a path without a leading separator is relative to the
// current directory. Each existing component is found case-insensitively
// (ASCII letters): an exact match wins, otherwise the first case-insensitive
// match in byte order. A component that does not exist is taken as written.
//
// The directory part of a path is resolved once per run and held from then
// on (platform/held_directories.h): its files are found in its listing.
#pragma once

#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace platform {

// A name the kept listing lacks is looked for once in a fresh listing of
// the directory before it is taken as written: not every file system tells
// a watch of every writer.
std::string HostPath(std::string_view dosPath);

// For a file about to be created exclusively: as HostPath, but a name that
// the directory's listing (kept while its time stamp stays) does not hold is
// taken as free without listing the directory again. Listing the outbound
// directory anew for every packet made a run cost the square of its packets.
// The exclusive create still refuses the exact name; what may be missed is
// a name in other letter case that another program added within the time
// stamp's granularity.
std::string HostPathForNewFile(std::string_view dosPath);

// As HostPath for the directory, with the last component as written: for a
// file created under a working name, whose own name is found only when it
// is given.
std::string HostPathAsWritten(std::string_view dosPath);

// The listing of the directory a DOS directory text names (as the settings
// write it, with its last separator) held still for a series of names of
// the run's own, its watch read once (held_directories.h), until
// LetListingsFollowTheWatch.
void HoldListingStill(std::string_view dosDirectory);

// True when the directory that would hold hostPath does not exist: tells
// "Path not found" from "File not found".
bool ParentDirectoryMissing(const std::string& hostPath);

// The directory part of a host path ("." for a bare name).
std::string HostDirectoryOf(const std::string& hostPath);

// Both separators written as "\", for comparing paths as DOS text; a path
// handed over (a temporary) is changed in place, without a copy.
std::string BackslashSeparators(std::string path);

// ASCII upper case, other bytes unchanged.
std::string UpperCase(std::string_view text);

}  // namespace platform
