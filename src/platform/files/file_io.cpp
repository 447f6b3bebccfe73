#include "platform/files/file_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/directories/dos_path.h"
#include "platform/fault_seam.h"
#include "platform/files/file_failure.h"
#include "platform/directories/held_directories.h"

namespace platform {

namespace {

// Writes all size bytes at offset, or at the current position for -1,
// once the step has passed the seam and the checks; a short write is a
// full disk (61).
bool WriteAll(File& file, const void* data, std::size_t size, off_t offset) {
  file.openedCurrent = false;
  std::size_t done = 0;
  const auto* bytes = static_cast<const char*>(data);
  while (done < size) {
    const ssize_t n = offset < 0 ? ::write(file.fd, bytes + done, size - done)
                                 : ::pwrite(file.fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrnoAt(errno, file.hostPath);
    }
    if (n == 0) return Fail(ErrorCodeForErrno(ENOSPC), file.hostPath);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFrom(File& file, const void* data, std::size_t size, off_t offset) {
  if (int err = TakeFault(FileOp::Write, file.hostPath)) return FailErrnoAt(err, file.hostPath);
  if (!file.isOpen()) return FailNotOpen(file.hostPath);
  if (file.lockedByOther) return FailLockedByOther(file.hostPath);
  return WriteAll(file, data, size, offset);
}

// The Read step once it has passed the seam and the checks.
std::optional<std::size_t> ReadAll(File& file, void* buffer, std::size_t size) {
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < size) {
    const ssize_t n = ::read(file.fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An open file that refuses reading was opened for writing or appending.
      if (errno == EBADF) return Fail(kInputPastEnd, file.hostPath), std::nullopt;
      return FailErrnoAt(errno, file.hostPath), std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<std::size_t> ReadFailed(int err, const File& file) {
  if (err == EBADF) return Fail(kInputPastEnd, file.hostPath), std::nullopt;
  return FailErrnoAt(err, file.hostPath), std::nullopt;
}


}  // namespace

// What every read refuses once past the fault seam: a file that is not
// open, and one whose lock another process holds.
bool ReadAllowed(const File& file) {
  if (!file.isOpen()) return FailNotOpen(file.hostPath);
  if (file.lockedByOther) return FailLockedByOther(file.hostPath);
  return true;
}

// Read past the fault seam, which the caller has passed already.
std::optional<std::size_t> ReadPastSeam(File& file, void* buffer, std::size_t size) {
  if (!ReadAllowed(file)) return std::nullopt;
  return ReadAll(file, buffer, size);
}

std::optional<std::size_t> Read(File& file, void* buffer, std::size_t size) {
  if (int err = TakeFault(FileOp::Read, file.hostPath)) return FailErrnoAt(err, file.hostPath), std::nullopt;
  return ReadPastSeam(file, buffer, size);
}

std::optional<std::size_t> ReadWithAhead(File& file, void* buffer, std::size_t size, void* ahead,
                                         std::size_t aheadSize, ReadAhead& state) {
  state = ReadAhead{static_cast<char*>(ahead), aheadSize};
  if (int err = TakeFault(FileOp::Read, file.hostPath)) return FailErrnoAt(err, file.hostPath), std::nullopt;
  if (!ReadAllowed(file)) return std::nullopt;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size || state.got < state.size) {
    iovec parts[2] = {{bytes + done, size - done}, {state.buffer + state.got, state.size - state.got}};
    const ssize_t n = done < size ? ::readv(file.fd, parts, 2) : ::readv(file.fd, parts + 1, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done < size) return ReadFailed(errno, file);
      state.err = errno;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    const std::size_t first = std::min(got, size - done);
    done += first;
    state.got += got - first;
  }
  // Read along only when the first part came whole: a part read short
  // ends where the file ends, as the second Read would find it.
  state.taken = done == size;
  return done;
}

std::optional<std::size_t> ReadAheadPart(File& file, ReadAhead& state) {
  if (int err = TakeFault(FileOp::Read, file.hostPath)) return FailErrnoAt(err, file.hostPath), std::nullopt;
  if (!ReadAllowed(file)) return std::nullopt;
  if (!state.taken) return ReadAll(file, state.buffer, state.size);
  if (state.err != 0) return ReadFailed(state.err, file);
  return state.got;
}

bool WriteFields(File& file, std::span<const std::string_view> fields) {
  bool all = true;
  if (!file.isOpen() || file.lockedByOther) {
    for (const std::string_view field : fields) all &= Write(file, field);
    return all;
  }
  // Every field passes the seam as its own step, up to one armed to fail.
  std::size_t passed = 0;
  int armed = 0;
  while (passed < fields.size() && (armed = TakeFault(FileOp::Write, file.hostPath)) == 0) ++passed;
  file.openedCurrent = false;
  std::size_t field = 0;
  std::size_t written = 0;  // of fields[field]
  int failed = 0;
  if (passed > 0) {
    std::vector<iovec> parts;
    parts.reserve(passed);
    for (std::size_t i = 0; i < passed; ++i) {
      parts.push_back({const_cast<char*>(fields[i].data()), fields[i].size()});
    }
    ssize_t n;
    do {
      n = ::writev(file.fd, parts.data(), static_cast<int>(parts.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) failed = errno;
    auto left = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    while (field < passed && left >= fields[field].size() - written) {
      left -= fields[field].size() - written;
      written = 0;
      ++field;
    }
    written += left;
  }
  // From a short or failed write on, field by field as Write would go on.
  if (field < passed && failed != 0) {
    all &= FailErrnoAt(failed, file.hostPath);
    ++field;
    written = 0;
  }
  for (; field < passed; ++field, written = 0) {
    all &= WriteAll(file, fields[field].data() + written, fields[field].size() - written, -1);
  }
  if (passed < fields.size()) {
    all &= FailErrnoAt(armed, file.hostPath);
    for (std::size_t i = passed + 1; i < fields.size(); ++i) all &= Write(file, fields[i]);
  }
  return all;
}

bool Write(File& file, const void* data, std::size_t size) { return WriteFrom(file, data, size, -1); }

bool Write(File& file, std::string_view bytes) { return Write(file, bytes.data(), bytes.size()); }

bool WriteAt(File& file, std::int64_t offset, std::string_view bytes) {
  return WriteFrom(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
}

bool Flush(File& file) {
  if (int err = TakeFault(FileOp::Flush, file.hostPath)) return FailErrnoAt(err, file.hostPath);
  if (!file.isOpen()) return FailNotOpen(file.hostPath);
  if (::fsync(file.fd) != 0) return FailErrnoAt(errno, file.hostPath);
  return true;
}

bool FlushDirectoryOf(const std::string& hostPath) {
  if (int err = TakeFault(FileOp::Flush, HostDirectoryOf(hostPath))) return FailErrnoAt(err, HostDirectoryOf(hostPath));
  if (const int held = HeldDirectoryDescriptor(hostPath); held >= 0) {
    return ::fsync(held) == 0 ? true : FailErrnoAt(errno, HostDirectoryOf(hostPath));
  }
  const int fd = ::open(HostDirectoryOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrnoAt(errno, HostDirectoryOf(hostPath));
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  return synced ? true : FailErrnoAt(err, HostDirectoryOf(hostPath));
}

void StartWriteOut(File& file) {
  if (file.isOpen()) ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}
}  // namespace platform
