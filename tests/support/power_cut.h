// What a power cut may leave on disk at any point of a run. The run's file
// operations are recorded in their order by a system-call tracer, replayed
// over a model of the tree as it stood before the run, and for each point
// between two operations every state the disk may hold after a cut there is
// built, for the next run to recover from. How the disk may reorder what
// was not flushed is said in power_cut.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct ModelFile {
  std::string bytes;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  unsigned mode = 0640;
};

// A tree below the root: its directories and names (relative paths), each
// name leading to a file of the model.
struct DiskState {
  std::set<std::string> directories;
  std::map<std::string, int> names;
  std::map<int, ModelFile> files;
  std::size_t cut = 0;  // operations issued before the cut
  std::string how;      // which cut and which reordering it models
};

class TracedRun {
 public:
  // One file operation as the disk sees it. A write's new modification
  // time is an operation of its own, just before its bytes: the time is
  // the inode's (journaled metadata), the bytes are data.
  enum class Kind { Create, Mkdir, Rename, Unlink, Rmdir, Link, Truncate, Times, Write, FlushFile, FlushDir, FlushAll };
  struct Operation {
    Kind kind = Kind::Write;
    std::string path, to;  // relative to the root
    int file = -1;         // of the model
    std::int64_t offset = 0;  // Write: where; Truncate: the new length
    std::string bytes;
    std::int64_t seconds = 0, nanoseconds = 0;  // Create, Truncate, Times
    unsigned mode = 0640;
    std::size_t ordinal = 0;  // among the metadata operations, or among the file's writes
    // A write past the file's end: its new length is metadata too, journaled
    // after every metadata operation before it (this many).
    bool extends = false;
    std::size_t metadataBefore = 0;
    std::string call;         // the system call it came from, for the reports
    Operation at(std::int64_t s, std::int64_t ns) && {
      seconds = s;
      nanoseconds = ns;
      return std::move(*this);
    }
  };

  // Takes the tree under root as the disk before the run, then runs the
  // shell command in root under the tracer; false when the trace cannot be
  // read (the reason in the test's failures).
  bool record(const std::string& root, const std::string& command);

  std::size_t operations() const { return operations_.size(); }
  // The operations issued by the first process before it ended.
  std::size_t operationsOfFirstProcess() const { return firstProcessEnd_; }
  // The tree with every operation before the cut on disk, as a kill leaves it.
  DiskState stateAt(std::size_t cut) const;
  // Every distinct state of every cut, in the order of the cuts; at most
  // limit of them, taken evenly over the whole when there are more. States
  // that differ only in files no run reads (the log) count as one.
  std::vector<DiskState> crashStates(std::size_t limit, std::size_t& distinct,
                                     const std::set<std::string>& unread = {}) const;
  // Lays the state down under root in place of what stands there, the
  // directories kept; the node's record is made to name the files as they
  // now are (device and inode), as the disk's own blocks would.
  void lay(const DiskState& state) const;

 private:
  DiskState build(std::size_t cut, std::size_t metadataKept, const std::map<int, std::size_t>& writesKept) const;

  std::string root_;
  DiskState before_;
  std::vector<Operation> operations_;
  std::size_t firstProcessEnd_ = 0;
  std::map<int, std::uint64_t> tracedInode_;  // a file of the model -> its inode in the traced run
};
