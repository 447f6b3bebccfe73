/*
 * Runs a command under strace, reads its system calls as an ordered list of operations on a small
 * model of the disk, and builds from that list the states a power cut could leave behind. record()
 * comes first: it reads the tree as it stands, runs the command, and applies each operation to a
 * live copy while parsing, because later calls are understood through what earlier ones did.
 * build() then replays a chosen part of the list on the starting tree, and stateAt() and
 * crashStates() choose which part. lay() writes such a state back under the root and puts the new
 * inode numbers into the record files.
 */
#include "support/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

#include "record/record_format.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

// The disk model, for ext4 with its journal (data=ordered, delayed
// allocation) and for tmpfs, which keeps nothing and so shows only what a
// kill shows:
// - Names, lengths and times (creates, renames, unlinks, links, truncates,
//   a write's new modification time, an explicit one) are metadata: the
//   journal commits it in the order it was made, so after a cut some prefix
//   of it stands, at least up to what a flush forced: a directory's fsync its
//   entries (and so everything journaled before them), a file's fsync its
//   length and times, syncfs everything.
// - File bytes are data, written back on the system's own schedule: of one
//   file's writes since its last flush any prefix may stand, each file apart
//   from the others, whatever metadata stands; but a write past the file's
//   end only with all metadata made before it, since its new length is
//   journaled as its bytes are written back. So a rename or an
//   unlink may stand without the bytes of a file written before it, a name
//   without its file's bytes (an empty file: delayed allocation writes the
//   length with the bytes), and a new modification time without the bytes
//   of an overwrite in place (ordered mode orders only newly allocated
//   blocks). The fsync of a file makes its bytes stand, not its name: the
//   name needs its directory's fsync.
// - Not modelled: ext4's own extras (a file's fsync commits the whole
//   journal; a rename over an old file writes the new one's bytes first),
//   which only make fewer states possible; a write torn inside itself; the
//   device's own write cache, which a flush is trusted to empty.

namespace {

using Kind = TracedRun::Kind;
// AT_FDCWD on Linux, as the trace prints it with raw constants. resolve() takes such a path from
// the root, where the traced shell starts.
constexpr int kAtCwd = -100;
// The record names files by device and inode: where no file of the state
// has the inode the traced run gave, it names this, which no file has.
constexpr std::uint64_t kNoFile = ~std::uint64_t{0};

// A write's new modification time is an operation of its own, of kind Times, and so falls on the
// metadata side while its bytes do not.
bool IsMetadata(Kind kind) {
  return kind != Kind::Write && kind != Kind::FlushFile && kind != Kind::FlushDir && kind != Kind::FlushAll;
}

// An entry of the root itself gives the empty string, which is also the path resolve() gives the
// root, so a flush of the root directory finds its entries in crashStates().
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Reads the number at the front and ignores what follows it, so "-1 ENOENT (No such file or
// directory)" gives -1 and "0x80000" gives 524288. Text with no digits, such as "?" or "NULL",
// gives nullopt.
std::optional<std::int64_t> Number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.substr(0, 2) == "0x") {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (err != std::errc{} || end == text.data()) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// The bytes of a string argument as the tracer shows it with every byte in
// hex; nullopt for NULL or anything else.
std::optional<std::string> Bytes(std::string_view text) {
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  std::string bytes;
  // A quote inside the string is shown in hex as \x22, so the first bare quote is the end of it.
  // "\x41\x0d" gives the two bytes A and CR.
  for (std::size_t at = 1; at < text.size() && text[at] != '"';) {
    if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x') {
      bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(at + 2, 2)), nullptr, 16)));
      at += 4;
    } else {
      bytes.push_back(text[at++]);
    }
  }
  return bytes;
}

// The arguments of a call, split at the commas outside strings, braces and
// brackets.
std::vector<std::string_view> Arguments(std::string_view text) {
  // Because strings are all hex, a quote character can only open or close one, and flipping
  // inString is enough. A structure such as {st_ino=7, st_size=5} stays one argument, as its comma
  // stands at depth 1.
  std::vector<std::string_view> arguments;
  int depth = 0;
  bool inString = false;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') inString = !inString;
    if (inString) continue;
    if (c == '{' || c == '[' || c == '(') ++depth;
    if (c == '}' || c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      arguments.push_back(text.substr(start, at - start));
      // Skips the comma and the blank the tracer puts after it.
      start = at + 2;
    }
  }
  if (start < text.size()) arguments.push_back(text.substr(start));
  return arguments;
}

// Every iov_base of a vector argument, in order.
std::string VectorBytes(std::string_view text) {
  std::string bytes;
  // "iov_base=" is nine characters long, so at + 9 is the opening quote of the bytes; a NULL base
  // adds nothing.
  for (std::size_t at = text.find("iov_base="); at != std::string_view::npos; at = text.find("iov_base=", at + 1)) {
    if (auto part = Bytes(text.substr(at + 9))) bytes += *part;
  }
  return bytes;
}

// file stays -1 for operations that name their target by path alone. The caller adds offset,
// bytes, mode and time where the kind needs them.
TracedRun::Operation Op(Kind kind, int file = -1, std::string path = {}, std::string to = {}) {
  TracedRun::Operation op;
  op.kind = kind;
  op.file = file;
  op.path = std::move(path);
  op.to = std::move(to);
  return op;
}

// What one descriptor of a traced process refers to. It holds the model's file number and not a
// name, so it still reaches the file after a rename or an unlink.
struct OpenFile {
  bool directory = false;
  std::string path;  // a directory's
  int file = -1;
  // Where the next read or write without an explicit position takes place; unused for writes when
  // append is set.
  std::int64_t offset = 0;
  bool append = false;
};

// Serves both record(), which applies each operation as it is parsed, and build(), which applies
// only those that survive the cut. It must depend on nothing but the state and the operation, or
// the two would drift apart.
void Apply(DiskState& state, const TracedRun::Operation& op) {
  switch (op.kind) {
    case Kind::Create:
      state.names[op.path] = op.file;
      state.files[op.file] = {"", op.seconds, op.nanoseconds, op.mode};
      break;
    case Kind::Mkdir: state.directories.insert(op.path); break;
    case Kind::Rename: {
      // A file is looked for first, then a directory. An existing file under the new name loses
      // that name, as with a real rename, while its contents stay in files.
      if (const auto found = state.names.find(op.path); found != state.names.end()) {
        const int file = found->second;
        state.names.erase(found);
        state.names[op.to] = file;
        break;
      }
      // If the source is neither a file nor a directory of the state, nothing changes.
      if (state.directories.erase(op.path) == 0) break;
      state.directories.insert(op.to);
      // The slash keeps neighbours out: renaming OUT to OLD turns OUT/A.PKT into OLD/A.PKT but
      // leaves OUTER/A.PKT alone.
      const std::string prefix = op.path + "/";
      std::map<std::string, int> names;
      for (const auto& [path, file] : state.names) {
        names[path.rfind(prefix, 0) == 0 ? op.to + path.substr(op.path.size()) : path] = file;
      }
      state.names = std::move(names);
      break;
    }
    // Only the name goes. The contents may still be reached through another link or an open
    // descriptor; build() drops files left without a name.
    case Kind::Unlink: state.names.erase(op.path); break;
    case Kind::Rmdir: state.directories.erase(op.path); break;
    case Kind::Link:
      if (const auto found = state.names.find(op.path); found != state.names.end()) state.names[op.to] = found->second;
      break;
    case Kind::Truncate: {
      ModelFile& file = state.files[op.file];
      // Cuts the file or lengthens it with NULs, as op.offset carries the new length.
      file.bytes.resize(static_cast<std::size_t>(op.offset), '\0');
      file.modifiedSeconds = op.seconds;
      file.modifiedNanoseconds = op.nanoseconds;
      break;
    }
    case Kind::Times: {
      ModelFile& file = state.files[op.file];
      file.modifiedSeconds = op.seconds;
      file.modifiedNanoseconds = op.nanoseconds;
      break;
    }
    case Kind::Write: {
      std::string& bytes = state.files[op.file].bytes;
      const std::size_t at = static_cast<std::size_t>(op.offset);
      // A gap before the write is filled with NULs: 4 bytes written at offset 10 of a 6-byte file
      // give 14 bytes, with NULs at 6 to 9.
      if (bytes.size() < at + op.bytes.size()) bytes.resize(at + op.bytes.size(), '\0');
      std::copy(op.bytes.begin(), op.bytes.end(), bytes.begin() + static_cast<long>(at));
      break;
    }
    // A flush changes no content; crashStates() uses it to tell what can no longer be lost.
    case Kind::FlushFile:
    case Kind::FlushDir:
    case Kind::FlushAll: break;
  }
}

// Reads the tree under root as the model's disk: directories, and each
// regular file with its inode.
DiskState ReadTree(const std::string& root, std::map<int, std::uint64_t>& inodes) {
  DiskState state;
  // Files are numbered from 0 without gaps, so that record() can go on numbering new files from
  // files.size().
  int next = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      state.directories.insert(path);
      continue;
    }
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    state.names[path] = next;
    // The mask keeps the permission bits and drops the file type, so the mode can be handed to
    // open() when the file is laid again.
    state.files[next] = {content.str(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_mode & 07777};
    inodes[next] = info.st_ino;
    ++next;
  }
  return state;
}

// The record's lines with every inode the traced run gave turned into the
// one the file has now; lines that fail their check, and a last line cut
// short, stay as they are.
std::string TranslateRecord(const std::string& bytes, const std::map<std::uint64_t, std::uint64_t>& inodes) {
  std::string out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) {
      out += bytes.substr(start);
      break;
    }
    const std::string line = bytes.substr(start, end - start);
    start = end + 1;
    // A line ends in a blank and the CRC-32 of what stands before it, as eight lower-case hex
    // digits.
    const std::size_t blank = line.rfind(' ');
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", blank == std::string::npos ? 0u : Crc32(line.substr(0, blank)));
    if (blank == std::string::npos || line.substr(blank + 1) != crc) {
      out += line + "\n";
      continue;
    }
    std::vector<std::string> words;
    std::istringstream split(line.substr(0, blank));
    for (std::string word; std::getline(split, word, ' ');) words.push_back(word);
    std::vector<std::size_t> at;
    // Positions of the words that hold an inode, counted from 0 with the type letter as word 0. A
    // B line has a third one only when it is 16 words long, and is taken to have at least eleven.
    if (words[0] == "B") at = words.size() == 16 ? std::vector<std::size_t>{4, 10, 15} : std::vector<std::size_t>{4, 10};
    if (words[0] == "P" && words.size() >= 12) at = {7};
    for (const std::size_t k : at) {
      const auto found = inodes.find(std::stoull(words[k]));
      // A number the map does not know is left as it stands.
      if (found != inodes.end()) words[k] = std::to_string(found->second);
    }
    std::string body;
    for (const auto& word : words) body += (body.empty() ? "" : " ") + word;
    // The inode digits have changed, so the check must be made anew, or a reader would reject the
    // line.
    std::snprintf(crc, sizeof crc, "%08x", Crc32(body));
    out += body + " " + crc + "\n";
  }
  return out;
}

}  // namespace

// Fills root_, before_, operations_, tracedInode_ and firstProcessEnd_, which the other methods
// work from. command is put between single quotes for sh -c, so it may hold none itself. Returns
// false, with a test failure noted, when there is no trace or the trace cannot be modelled.
bool TracedRun::record(const std::string& root, const std::string& command) {
  // Absolute paths in the trace are compared with root_ as text, so it must be free of links and
  // dots.
  root_ = fs::canonical(root).string();
  // Must be read before the command runs: build() starts each replay from this tree.
  before_ = ReadTree(root_, tracedInode_);
  // The trace is written beside the root, so it is no part of the tree itself. The parser relies
  // on the options: -xx shows string bytes in hex, -X raw shows flags as numbers, -ttt gives
  // seconds since the epoch, -v writes structures out in full, and -s is large so that written
  // bytes are not cut short.
  const std::string trace = root_ + ".trace";
  // A sanitizer's leak check cannot run under a tracer.
  const ProcessResult traced = RunShell(
      "cd '" + root_ + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -v -ttt -X raw -s 1000000 -xx -o '" + trace +
      "' -e trace=openat,open,creat,close,dup,dup2,dup3,fcntl,read,readv,lseek,write,writev,pwrite64,pwritev,"
      "copy_file_range,ftruncate,truncate,rename,renameat,renameat2,unlink,unlinkat,rmdir,link,linkat,mkdir,"
      "mkdirat,utimensat,fsync,fdatasync,syncfs,sync,fstat,newfstatat,exit_group sh -c '" +
      command + "' >/dev/null 2>&1; echo $?");
  std::ifstream in(trace);
  if (!in) {
    ADD_FAILURE() << "no trace: " << traced.output;
    return false;
  }
  fs::remove(trace);  // still read through the stream

  // The tree as the traced process saw it at this point of the trace. It tells which file a path
  // means, where an append lands and which bytes a copy carries.
  DiskState live = before_;
  // Numbers are not used again: a name that is unlinked and then created anew stands for a
  // different file.
  int nextFile = static_cast<int>(before_.files.size());
  std::map<long, std::map<long, OpenFile>> open;  // by process, then descriptor
  std::set<long> working;                          // processes that worked in the tree
  std::map<int, std::size_t> lastTimeSet;          // the operation that last gave a file its time
  // Turns a path argument into one relative to the root, with "" for the root itself, or nullopt
  // when it lies outside. It works on the text alone and does not look at the disk.
  const auto resolve = [&](long pid, std::int64_t dirFd, std::string_view path) -> std::optional<std::string> {
    std::vector<std::string> parts;
    if (!path.empty() && path.front() == '/') {
      // The added slash keeps a neighbour such as /tmp/ab from passing as part of /tmp/a.
      if (path != root_ && path.substr(0, root_.size() + 1) != root_ + "/") return std::nullopt;
      path.remove_prefix(std::min(path.size(), root_.size() + 1));
    } else if (dirFd != kAtCwd) {
      const auto fd = open[pid].find(static_cast<long>(dirFd));
      if (fd == open[pid].end() || !fd->second.directory) return std::nullopt;
      std::istringstream split(fd->second.path);
      for (std::string part; std::getline(split, part, '/');) {
        if (!part.empty()) parts.push_back(part);
      }
    }
    std::istringstream split{std::string(path)};
    for (std::string part; std::getline(split, part, '/');) {
      if (part.empty() || part == ".") continue;
      // SUB/../A becomes A, while a path that climbs above the root is outside the tree.
      if (part == "..") {
        if (parts.empty()) return std::nullopt;
        parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
  };

  for (std::string line; std::getline(in, line);) {
    std::istringstream head(line);
    long pid = 0;
    std::string stamp;
    head >> pid >> stamp;
    // A trace line is the process id, the time stamp and the call, each parted by a blank; rest
    // begins at the call.
    const std::string rest = line.substr(std::min(line.size(), static_cast<std::size_t>(head.tellg()) + 1));
    if (rest.rfind("+++", 0) == 0 || rest.rfind("exit_group(", 0) == 0) {
      // Only a process that changed the tree counts, so a shell that merely started it does not.
      // The value is the number of operations made up to the first such end.
      if (working.count(pid) != 0 && firstProcessEnd_ == 0) firstProcessEnd_ = operations_.size();
      open.erase(pid);
      continue;
    }
    // A signal is reported between "---" marks and is no call.
    if (rest.rfind("---", 0) == 0) continue;
    // The model needs one order of all operations, and calls that overlap have none that could be
    // read from the trace.
    if (rest.find("<unfinished") != std::string::npos || rest.find("resumed>") != std::string::npos) {
      ADD_FAILURE() << "calls of two processes overlap in the trace: " << line.substr(0, 200);
      return false;
    }
    const std::size_t paren = rest.find('(');
    // The result stands after the call's closing parenthesis, padded to a column.
    std::size_t equals = rest.rfind(" = ");
    while (equals != std::string::npos && equals > 0 && rest[equals - 1] == ' ') --equals;
    if (paren == std::string::npos || equals == std::string::npos || equals == 0 || rest[equals - 1] != ')') continue;
    // equals is now the call's closing parenthesis. In "close(3)      = 0" the search found the
    // last blank before the sign, and the loop walked back to the first one after the parenthesis.
    --equals;
    const std::string name = rest.substr(0, paren);
    const auto args = Arguments(std::string_view(rest).substr(paren + 1, equals - paren - 1));
    const std::optional<std::int64_t> returned = Number(std::string_view(rest).substr(rest.find("= ", equals) + 2));
    // A failed call changed nothing on the disk, and one without a result tells nothing.
    if (!returned || *returned < 0) continue;
    const std::int64_t ret = *returned;
    const std::size_t dot = stamp.find('.');
    const std::int64_t seconds = std::stoll(stamp.substr(0, dot));
    // The stamp has six decimals, so 1700000000.000012 gives 12 and then 12000 nanoseconds.
    const std::int64_t nanoseconds = std::stoll(stamp.substr(dot + 1)) * 1000;
    const auto arg = [&](std::size_t k) { return k < args.size() ? args[k] : std::string_view(); };
    const auto number = [&](std::size_t k) { return Number(arg(k)).value_or(0); };
    auto& fds = open[pid];
    // Null for a directory and for a descriptor the model does not follow, such as a pipe or a
    // file outside the tree; callers then pass over the call.
    const auto fileOf = [&](std::int64_t fd) -> OpenFile* {
      const auto found = fds.find(static_cast<long>(fd));
      return found == fds.end() || found->second.directory ? nullptr : &found->second;
    };
    // Each operation takes effect on live at once, since the next call is read against it. For one
    // that sets a time, its index is kept, so that a later fstat can put the exact time in.
    const auto add = [&](TracedRun::Operation op) {
      op.call = rest.substr(0, 160);
      if (op.kind == Kind::Create || op.kind == Kind::Times || op.kind == Kind::Truncate) {
        lastTimeSet[op.file] = operations_.size();
      }
      Apply(live, op);
      operations_.push_back(std::move(op));
      working.insert(pid);
    };
    // A write becomes two operations, first its modification time and then its bytes, so that a
    // cut can keep either without the other.
    const auto write = [&](OpenFile& file, std::int64_t at, std::string bytes) {
      add(Op(Kind::Times, file.file).at(seconds, nanoseconds));
      TracedRun::Operation written = Op(Kind::Write, file.file);
      // Must be worked out before the bytes are applied to live. In a file of 100 bytes, 50 bytes
      // at offset 80 reach 130 and extend it; at offset 20 they reach 70 and do not.
      written.extends = at + static_cast<std::int64_t>(bytes.size()) >
                        static_cast<std::int64_t>(live.files[file.file].bytes.size());
      written.offset = at;
      written.bytes = std::move(bytes);
      add(std::move(written));
    };
    const auto pathAt = [&](std::size_t dirArg, std::size_t pathArg) -> std::optional<std::string> {
      const auto text = Bytes(arg(pathArg));
      if (!text) return std::nullopt;
      // SIZE_MAX stands for a call without a directory argument, whose path starts at the current
      // directory.
      return resolve(pid, dirArg == SIZE_MAX ? kAtCwd : number(dirArg), *text);
    };

    if (name == "openat" || name == "open" || name == "creat") {
      const bool at = name == "openat";
      const auto path = pathAt(at ? 0 : SIZE_MAX, at ? 1 : 0);
      // The system may hand out a number used before. The old entry must go even when the new file
      // is outside the tree, or later writes would be put down to the old file.
      fds.erase(static_cast<long>(ret));
      if (!path) continue;
      const std::int64_t flags = name == "creat" ? (O_CREAT | O_WRONLY | O_TRUNC) : number(at ? 2 : 1);
      // Directories are followed too: openat and its like resolve names against them, and their
      // fsync is what makes names stand.
      if (path->empty() || live.directories.count(*path) != 0) {
        fds[static_cast<long>(ret)] = OpenFile{true, *path, -1, 0, false};
        continue;
      }
      auto found = live.names.find(*path);
      if (found == live.names.end()) {
        if ((flags & O_CREAT) == 0) continue;
        const unsigned mode = static_cast<unsigned>(number(name == "creat" ? 1 : at ? 3 : 2)) & ~022u;
        TracedRun::Operation created = Op(Kind::Create, nextFile++, *path).at(seconds, nanoseconds);
        created.mode = mode;
        add(std::move(created));
        found = live.names.find(*path);
      } else if ((flags & O_TRUNC) != 0 && !live.files[found->second].bytes.empty()) {
        add(Op(Kind::Truncate, found->second).at(seconds, nanoseconds));
      }
      fds[static_cast<long>(ret)] = OpenFile{false, {}, found->second, 0, (flags & O_APPEND) != 0};
    } else if (name == "close") {
      fds.erase(static_cast<long>(number(0)));
    } else if (name == "dup" || name == "dup2" || name == "dup3" ||
               (name == "fcntl" && (number(1) == F_DUPFD || number(1) == F_DUPFD_CLOEXEC))) {
      const auto found = fds.find(static_cast<long>(number(0)));
      if (found != fds.end()) fds[static_cast<long>(ret)] = found->second;
    } else if (name == "read" || name == "readv") {
      // The result is the number of bytes read, which is how far the offset moves.
      if (OpenFile* file = fileOf(number(0))) file->offset += ret;
    } else if (name == "lseek") {
      // The result is the new offset counted from the start, whichever way the seek was given.
      if (OpenFile* file = fileOf(number(0))) file->offset = ret;
    } else if (name == "write" || name == "writev" || name == "pwrite64" || name == "pwritev") {
      OpenFile* file = fileOf(number(0));
      if (file == nullptr) continue;
      std::string bytes = name == "write" || name == "pwrite64" ? Bytes(arg(1)).value_or("") : VectorBytes(arg(1));
      // A short write counts for what it wrote: of 4096 bytes asked for with a result of 1000, the
      // first 1000 are kept.
      bytes.resize(static_cast<std::size_t>(ret));
      // pwrite64 and pwritev carry their offset as the fourth argument and leave the descriptor's
      // own offset where it was.
      const bool positioned = name[0] == 'p';
      const std::int64_t at = positioned ? number(3)
                              : file->append ? static_cast<std::int64_t>(live.files[file->file].bytes.size())
                                             : file->offset;
      if (!positioned) file->offset = at + ret;
      write(*file, at, std::move(bytes));
    } else if (name == "copy_file_range") {
      OpenFile* from = fileOf(number(0));
      OpenFile* to = fileOf(number(2));
      if (to == nullptr) continue;
      // The trace of a copy shows no bytes. They can only be taken from the model, which holds
      // none for a file outside the tree.
      if (from == nullptr) {
        ADD_FAILURE() << "a copy from outside the tree: " << line.substr(0, 200);
        return false;
      }
      const auto offsetOf = [&](std::size_t k, OpenFile& file) {
        // An offset given by pointer is shown in brackets, as [4096], so the first character is
        // skipped. With NULL the descriptor's own offset is used, and moved on below.
        return arg(k) == "NULL" ? file.offset : Number(arg(k).substr(1)).value_or(0);
      };
      const std::int64_t fromAt = offsetOf(1, *from), toAt = offsetOf(3, *to);
      const std::string& source = live.files[from->file].bytes;
      std::string bytes = source.substr(std::min(source.size(), static_cast<std::size_t>(fromAt)),
                                        static_cast<std::size_t>(ret));
      if (arg(1) == "NULL") from->offset += ret;
      if (arg(3) == "NULL") to->offset += ret;
      write(*to, toAt, std::move(bytes));
    } else if (name == "ftruncate" || name == "truncate") {
      int file = -1;
      if (name == "ftruncate") {
        if (OpenFile* open = fileOf(number(0))) file = open->file;
      } else if (const auto path = pathAt(SIZE_MAX, 0); path && live.names.count(*path) != 0) {
        file = live.names[*path];
      }
      if (file >= 0) {
        TracedRun::Operation truncated = Op(Kind::Truncate, file).at(seconds, nanoseconds);
        truncated.offset = number(1);
        add(std::move(truncated));
      }
    } else if (name == "rename" || name == "renameat" || name == "renameat2" || name == "link" || name == "linkat") {
      // The plain calls end in e (rename) or k (link); renameat, renameat2 and linkat do not, and
      // take a directory before each path.
      const bool at = name.back() != 'e' && name.back() != 'k';
      const auto from = at ? pathAt(0, 1) : pathAt(SIZE_MAX, 0);
      const auto to = at ? pathAt(2, 3) : pathAt(SIZE_MAX, 1);
      if (!from || !to) continue;
      add(Op(name.rfind("link", 0) == 0 ? Kind::Link : Kind::Rename, -1, *from, *to));
    } else if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
      const bool at = name == "unlinkat";
      const auto path = at ? pathAt(0, 1) : pathAt(SIZE_MAX, 0);
      if (!path) continue;
      // unlinkat removes a directory when AT_REMOVEDIR is set, and a name otherwise.
      const bool directory = name == "rmdir" || (at && (number(2) & AT_REMOVEDIR) != 0);
      add(Op(directory ? Kind::Rmdir : Kind::Unlink, -1, *path));
    } else if (name == "mkdir" || name == "mkdirat") {
      const auto path = name == "mkdirat" ? pathAt(0, 1) : pathAt(SIZE_MAX, 0);
      if (path) add(Op(Kind::Mkdir, -1, *path));
    } else if (name == "utimensat") {
      int file = -1;
      // A NULL path means the descriptor itself, which is how futimens makes this call.
      if (arg(1) == "NULL") {
        if (OpenFile* open = fileOf(number(0))) file = open->file;
      } else if (const auto path = pathAt(0, 1); path && live.names.count(*path) != 0) {
        file = live.names[*path];
      }
      if (file < 0) continue;
      // The second time is the modification time; none given is now.
      std::int64_t s = seconds, ns = nanoseconds;
      const std::string_view times = arg(2);
      // The times are shown as two structures in a row, access time first, so the search starts
      // after the first closing brace.
      const std::size_t second = times.find("tv_sec=", times.find('}'));
      if (times != "NULL" && second != std::string_view::npos) {
        s = Number(times.substr(second + 7)).value_or(0);
        ns = Number(times.substr(times.find("tv_nsec=", second) + 8)).value_or(0);
        // UTIME_OMIT leaves the modification time as it was, so there is no operation to add.
        if (ns == UTIME_OMIT) continue;
        if (ns == UTIME_NOW) s = seconds, ns = nanoseconds;
      }
      add(Op(Kind::Times, file).at(s, ns));
    } else if (name == "fsync" || name == "fdatasync") {
      // The two calls are modelled alike. What they force depends on the descriptor: a directory's
      // names, or a file's bytes, length and times.
      const auto found = fds.find(static_cast<long>(number(0)));
      if (found == fds.end()) continue;
      if (found->second.directory) {
        add(Op(Kind::FlushDir, -1, found->second.path));
      } else {
        add(Op(Kind::FlushFile, found->second.file));
      }
    } else if (name == "fstat" || name == "newfstatat") {
      // Which inode a file of the model had in the traced run: the record
      // names files by it.
      const std::string_view info = arg(name == "fstat" ? 1 : 2);
      const std::size_t ino = info.find("st_ino=");
      if (ino == std::string_view::npos) continue;
      int file = -1;
      // newfstatat with an empty path asks about the descriptor, just as fstat does.
      const bool ofDescriptor = name == "fstat" || arg(1) == "\"\"";
      if (ofDescriptor) {
        if (OpenFile* open = fileOf(number(0))) file = open->file;
      } else if (const auto path = pathAt(0, 1); path && live.names.count(*path) != 0) {
        file = live.names[*path];
      }
      const auto inode = Number(info.substr(info.find('=', ino) + 1));
      if (file < 0 || !inode) continue;
      // For a file that is gone by the end of the run this is the only source of its inode, as the
      // stat after the loop no longer finds it.
      if (tracedInode_.count(file) == 0) tracedInode_[file] = static_cast<std::uint64_t>(*inode);
      // The time the system gave, to the nanosecond, where the trace's own
      // clock tells only the microsecond: the record keeps it in its marks.
      const auto after = [&](std::string_view key) {
        const std::size_t at = info.find(key);
        return at == std::string_view::npos ? std::nullopt : Number(info.substr(at + key.size()));
      };
      const auto s = after("st_mtime="), ns = after("st_mtime_nsec=");
      const auto set = lastTimeSet.find(file);
      // The exact time goes into the operation that last set it, so each state that keeps this
      // operation shows the time the traced program saw.
      if (s && ns && set != lastTimeSet.end()) {
        operations_[set->second].seconds = *s;
        operations_[set->second].nanoseconds = *ns;
        live.files[file].modifiedSeconds = *s;
        live.files[file].modifiedNanoseconds = *ns;
      }
    } else if (name == "syncfs" || name == "sync") {
      // sync has no argument and flushes everything; syncfs counts only through a descriptor
      // opened in the tree.
      if (name == "sync" || fds.count(static_cast<long>(number(0))) != 0) add(Op(Kind::FlushAll));
    }
  }
  // With no end of a working process in the trace, the whole run counts as the first process's.
  if (firstProcessEnd_ == 0) firstProcessEnd_ = operations_.size();

  // Metadata is numbered in one sequence, writes for each file apart. A first write to a new file
  // follows its Create and its own Times, so it has ordinal 0 and metadataBefore 2, and cannot
  // stand as an extending write unless both are kept.
  std::size_t metadata = 0;
  std::map<int, std::size_t> writes;
  for (Operation& op : operations_) {
    if (IsMetadata(op.kind)) op.ordinal = metadata++;
    if (op.kind == Kind::Write) {
      op.ordinal = writes[op.file]++;
      op.metadataBefore = metadata;
    }
  }
  // The inodes the run's files had, for the record's steps that name them.
  for (const auto& [path, file] : live.names) {
    struct stat info {};
    // Asks the disk about files the trace gave no inode for. This holds only while the tree is as
    // the run left it, before lay() replaces the files.
    if (tracedInode_.count(file) == 0 && ::stat((root_ + "/" + path).c_str(), &info) == 0) {
      tracedInode_[file] = info.st_ino;
    }
  }
  return true;
}

// Replays the first cut operations on the starting tree, with only the first metadataKept metadata
// operations and, for a file in writesKept, only that many of its writes. A file not listed there
// keeps all its writes, save those that extend it past metadata that was lost.
DiskState TracedRun::build(std::size_t cut, std::size_t metadataKept,
                           const std::map<int, std::size_t>& writesKept) const {
  DiskState state = before_;
  state.cut = cut;
  std::set<int> stopped;  // files whose later writes stand no more: one of a file's writes lost, every later one is
  for (std::size_t k = 0; k < cut; ++k) {
    const Operation& op = operations_[k];
    if (IsMetadata(op.kind)) {
      if (op.ordinal < metadataKept) Apply(state, op);
      continue;
    }
    if (op.kind != Kind::Write || stopped.count(op.file) != 0) continue;
    const auto kept = writesKept.find(op.file);
    // With {file 3, 1} in writesKept, write 0 of file 3 stands and write 1 stops it. An extending
    // write stops its file as well when metadata made before it did not survive.
    if ((kept != writesKept.end() && op.ordinal >= kept->second) || (op.extends && op.metadataBefore > metadataKept)) {
      stopped.insert(op.file);
      continue;
    }
    Apply(state, op);
  }
  // Files without a name, unlinked or never given one in this state, cannot be seen after a
  // restart and are dropped.
  std::set<int> named;
  for (const auto& [path, file] : state.names) named.insert(file);
  std::erase_if(state.files, [&](const auto& file) { return named.count(file.first) == 0; });
  return state;
}

// Nothing already done is lost here, flushed or not: the state when the process is stopped while
// the system runs on.
DiskState TracedRun::stateAt(std::size_t cut) const {
  DiskState state = build(cut, SIZE_MAX, {});
  state.how = "everything before operation " + std::to_string(cut);
  return state;
}

// For each cut, tries each metadata prefix the flushes allow. With each prefix it takes all
// writes, then each shorter run of one file's unflushed writes while the others are whole, then no
// unflushed writes at all. distinct is the number of different states before the limit is applied.
// States that differ only in files named in unread count as one.
std::vector<DiskState> TracedRun::crashStates(std::size_t limit, std::size_t& distinct,
                                              const std::set<std::string>& unread) const {
  std::vector<DiskState> states;
  std::set<std::string> seen;
  const auto keep = [&](DiskState state, const std::string& how) {
    std::string key;
    for (const auto& dir : state.directories) key += dir + '\n';
    for (const auto& [path, file] : state.names) {
      if (unread.count(path) != 0) continue;
      const ModelFile& f = state.files.at(file);
      // Contents enter the key as hash and length, which keeps it short. The file number is part
      // of it too, so equal bytes in a different file make a different state.
      key += path + '\0' + std::to_string(file) + ' ' + std::to_string(std::hash<std::string>{}(f.bytes)) + ' ' +
             std::to_string(f.bytes.size()) + ' ' + std::to_string(f.modifiedSeconds) + '.' +
             std::to_string(f.modifiedNanoseconds) + '\n';
    }
    // Of equal states the first is kept, with its description.
    if (!seen.insert(key).second) return;
    state.how = how;
    states.push_back(std::move(state));
  };

  // What the flushes issued so far force onto the disk.
  std::size_t metadata = 0, metadataForced = 0;
  // The lastOn maps hold a count, not an index: how many metadata operations must stand for the
  // last one on that file or directory to be among them.
  std::map<int, std::size_t> writes, writesForced, lastOnFile;
  std::map<std::string, std::size_t> lastOnDirectory;
  // Runs one step past the last operation, so the state after the whole run is covered too; the
  // loop ends in its middle, once that cut has been tried.
  for (std::size_t cut = 0;; ++cut) {
    const std::string where =
        "cut before operation " + std::to_string(cut) + " of " + std::to_string(operations_.size()) +
        (cut < operations_.size() ? " (" + operations_[cut].call + ")" : "");
    std::vector<int> pending;
    for (const auto& [file, count] : writes) {
      if (count > writesForced[file]) pending.push_back(file);
    }
    // With 5 metadata operations made and 3 forced, the prefixes 3, 4 and 5 are tried.
    for (std::size_t kept = metadataForced; kept <= metadata; ++kept) {
      const std::string how = where + ", metadata " + std::to_string(kept) + " of " + std::to_string(metadata);
      keep(build(cut, kept, {}), how);
      for (const int file : pending) {
        // Starts at what a flush made sure of and stops short of the full count, which the call
        // above already covers.
        for (std::size_t count = writesForced[file]; count < writes[file]; ++count) {
          keep(build(cut, kept, {{file, count}}),
               how + ", " + std::to_string(count) + " of " + std::to_string(writes[file]) + " writes of file " +
                   std::to_string(file));
        }
      }
      // With one pending file the loop above has already tried this state.
      if (pending.size() > 1) {
        std::map<int, std::size_t> none;
        for (const int file : pending) none[file] = writesForced[file];
        keep(build(cut, kept, none), how + ", no unflushed bytes");
      }
    }
    if (cut == operations_.size()) break;

    const Operation& op = operations_[cut];
    if (IsMetadata(op.kind)) {
      ++metadata;
      lastOnDirectory[ParentOf(op.path)] = metadata;
      if (!op.to.empty()) lastOnDirectory[ParentOf(op.to)] = metadata;
      // A new directory's own fsync thereby forces its mkdir as well, not only the entries made in
      // it.
      if (op.kind == Kind::Rename || op.kind == Kind::Mkdir || op.kind == Kind::Rmdir) lastOnDirectory[op.path] = metadata;
      if (op.kind == Kind::Truncate || op.kind == Kind::Times) lastOnFile[op.file] = metadata;
    }
    switch (op.kind) {
      case Kind::Write: ++writes[op.file]; break;
      case Kind::FlushFile:
        // Since metadata stands as a prefix, this forces older operations on other files too. If
        // the file's last length or time change was the 5th of 7, the first 5 stand and the last 2
        // may still be lost. The maximum keeps an earlier, stronger flush in force.
        metadataForced = std::max(metadataForced, lastOnFile[op.file]);
        writesForced[op.file] = writes[op.file];
        break;
      case Kind::FlushDir: metadataForced = std::max(metadataForced, lastOnDirectory[op.path]); break;
      case Kind::FlushAll:
        metadataForced = metadata;
        writesForced = writes;
        break;
      default: break;
    }
  }
  distinct = states.size();
  if (states.size() <= limit) return states;
  std::vector<DiskState> sample;
  // Picks evenly over the run: of 10 states with a limit of 4 it takes 0, 2, 5 and 7. There are
  // more states than picks, so no index comes twice and none is moved from twice.
  for (std::size_t k = 0; k < limit; ++k) sample.push_back(std::move(states[k * states.size() / limit]));
  return sample;
}

// Makes the tree under the root match the state, removing what stands there now. It can be called
// again and again with different states, as it depends only on what record() gathered.
void TracedRun::lay(const DiskState& state) const {
  std::vector<fs::path> files, directories;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    (entry.is_directory() && !entry.is_symlink() ? directories : files).push_back(entry.path());
  }
  for (const auto& path : files) fs::remove(path);
  // Reverse order puts a directory after those inside it, OUT/SUB before OUT.
  std::sort(directories.rbegin(), directories.rend());
  for (const auto& path : directories) {
    if (state.directories.count(fs::relative(path, root_).generic_string()) == 0) fs::remove_all(path);
  }
  for (const auto& dir : state.directories) fs::create_directories(root_ + "/" + dir);

  // Where each file was first written. A further name of the same file becomes a hard link to it
  // and not a second copy.
  std::map<int, std::string> laid;
  std::map<std::uint64_t, std::uint64_t> inodes;
  // Inodes from the traced run start out as belonging to no file, and those of files present in
  // this state are filled in below. A record that names a file lost in the cut then cannot match a
  // new file that happens to have the old number.
  for (const auto& [file, inode] : tracedInode_) inodes[inode] = kNoFile;
  const auto put = [&](const std::string& path, const ModelFile& file) -> std::uint64_t {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file.mode);
    if (fd < 0) return ADD_FAILURE() << "cannot lay " << path, kNoFile;
    EXPECT_EQ(::write(fd, file.bytes.data(), file.bytes.size()), static_cast<ssize_t>(file.bytes.size())) << path;
    // Set after the bytes, since writing them would move the time to now. Access and modification
    // time get the same value.
    const struct timespec times[2] = {{file.modifiedSeconds, file.modifiedNanoseconds},
                                      {file.modifiedSeconds, file.modifiedNanoseconds}};
    ::futimens(fd, times);
    struct stat info {};
    ::fstat(fd, &info);
    ::close(fd);
    return info.st_ino;
  };
  for (const auto& [path, file] : state.names) {
    const std::string at = root_ + "/" + path;
    if (const auto first = laid.find(file); first != laid.end()) {
      fs::create_hard_link(first->second, at);
      continue;
    }
    const std::uint64_t inode = put(at, state.files.at(file));
    laid[file] = at;
    if (const auto traced = tracedInode_.find(file); traced != tracedInode_.end()) inodes[traced->second] = inode;
  }
  // A second pass, because a record may name files laid after it, and their new inodes are known
  // only when all are in place.
  for (const auto& [path, file] : state.names) {
    const ModelFile& model = state.files.at(file);
    if (model.bytes.rfind("NETSHIP-RECORD ", 0) != 0) continue;
    ModelFile translated = model;
    translated.bytes = TranslateRecord(model.bytes, inodes);
    // Writing over the file in place keeps its inode, so the numbers gathered above and any hard
    // links still hold, and put() sets the modelled time again.
    put(root_ + "/" + path, translated);
  }
}
