// The date and time of an open file.
#pragma once

#include <ctime>
#include <optional>

#include "platform/files/file.h"

namespace platform {

std::optional<timespec> LastWriteTime(File& file);
bool SetLastWriteTime(File& file, const timespec& when);

}  // namespace platform
