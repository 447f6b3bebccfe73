// Reads, writes and flushes of an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files/file.h"

namespace platform {

// Reads up to size bytes at the current position, fewer only at the end of
// the file. Returns the number read, or nullopt after a failure.
std::optional<std::size_t> Read(File& file, void* buffer, std::size_t size);

// Two reads one after the other taken in one system call, each still its
// own step: ReadWithAhead reads size bytes as Read does and, with them, up
// to aheadSize bytes that follow into ahead; ReadAheadPart is the second
// Read, which passes the fault seam and the checks on its own and then
// answers from what was read ahead (or reads, when nothing was).
struct ReadAhead {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::size_t got = 0;
  int err = 0;        // the failure met while reading it
  bool taken = false; // read along with the first part
};
std::optional<std::size_t> ReadWithAhead(File& file, void* buffer, std::size_t size, void* ahead,
                                         std::size_t aheadSize, ReadAhead& state);
std::optional<std::size_t> ReadAheadPart(File& file, ReadAhead& state);

// Writes the fields one after another at the current position, each as
// Write would: each passes the fault seam as its own step and each failure
// is reported on its own. While every step goes well they take one system
// call; from a failure on (armed in the seam, or a short or failed write)
// the fields are written one by one. True when all were written whole.
bool WriteFields(File& file, std::span<const std::string_view> fields);

// Writes all size bytes at the current position; a short write is a full
// disk (61).
bool Write(File& file, const void* data, std::size_t size);
bool Write(File& file, std::string_view bytes);
// Writes all bytes at the given offset, whatever the current position.
bool WriteAt(File& file, std::int64_t offset, std::string_view bytes);

// The Read step once the caller has passed the fault seam for it: refuses
// a file that is not open or whose lock another process holds, as Read does.
bool ReadAllowed(const File& file);
std::optional<std::size_t> ReadPastSeam(File& file, void* buffer, std::size_t size);

// fsync of the file, and of the directory that holds it, so that a created
// name survives a crash.
bool Flush(File& file);
bool FlushDirectoryOf(const std::string& hostPath);
// Starts writing what the file holds so far to disk, without waiting; a
// hint that cannot fail the run.
void StartWriteOut(File& file);

}  // namespace platform
