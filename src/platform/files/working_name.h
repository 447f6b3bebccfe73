// New files written under a working name of their own, which only a
// complete file leaves for the name it is meant for.
#pragma once

#include <string_view>

#include "platform/files/file.h"

namespace platform {

enum class CreateResult { Created, NameTaken, Failed };

// What the names of the run's own files begin with (working names, the
// node's record and what it sets aside).
inline constexpr std::string_view kOwnFilePrefix = ".netship-";

// A name the run may take for one of its own files, in any letter case.
bool IsOwnFileName(std::string_view name);

// A working name as a run gives it: ".netship-<pid>-<count>.tmp".
bool IsWorkingName(std::string_view name);

// A new file in the directory of dosPath that is written under a working
// dot name of its own, so that a crash leaves nothing partial under the
// name it is meant for; GiveFinalName gives it that name once it is complete.
// Closing it before then removes it.
CreateResult CreateUnderWorkingName(File& file, std::string_view dosPath);

// Removes from the directory the working files of runs that are gone, as
// the first working file made there does: for a directory the run makes
// none in, NETMAIL, where only --post writes one.
void SweepStaleWorkingFiles(std::string_view dosDir);

// Gives a file from CreateUnderWorkingName the name dosPath, never over an existing
// name or through a link; a taken name is not reported. A file that has its
// name already keeps it.
CreateResult GiveFinalName(File& file, std::string_view dosPath);

// A new run: no directory looked through for what a killed run left, and
// its working names counted from the first again. A relative directory may
// be another one the next time, though its text is the same.
void ForgetWorkingNames();

}  // namespace platform
