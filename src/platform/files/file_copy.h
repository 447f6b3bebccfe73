// The copy of a file in chunks, inside the system where it can.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/files/file.h"

namespace platform {

// One chunk of a copy, from source's position to target's: up to size bytes
// copied inside the system (copy_file_range) while systemCopies holds, and
// through buffer (size bytes at least) for what the system did not copy.
// A refusal (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP) clears systemCopies, so the
// rest of that copy goes through the buffer; a chunk that comes out short is
// completed through it. The fault seam and the failure reports see one Read
// of source and, when any byte came, one Write to target, as Read and Write
// would. Returns the bytes copied, fewer than size only at the end of
// source, or nullopt after a failure.
std::optional<std::size_t> CopyChunk(File& source, File& target, char* buffer, std::size_t size,
                                     bool& systemCopies);

}  // namespace platform
