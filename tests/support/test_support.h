// Real files in a scratch directory, and ways to run the program over them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

class ScratchDir {
 public:
  ScratchDir();
  explicit ScratchDir(const std::string& parent);  // in that directory, not the temporary one
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& relative) const;
  void write(const std::string& relative, const std::string& bytes) const;  // makes parent directories
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  void makeDir(const std::string& relative) const;
  // Names in one directory, sorted; the node's record (and any set aside),
  // which is no mail, is passed over.
  std::vector<std::string> list(const std::string& relative = ".") const;

 private:
  std::string path_;
};

struct ProcessResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

struct RunOptions {
  std::string fakeTime;  // "YYYY-MM-DD hh:mm:ss": the clock stands still there; "+5": it runs 5 s ahead
  std::string faults;    // a NETSHIP_FAULTS plan, run with the fault-injection program
  std::string actions;   // a NETSHIP_ACTIONS plan, run with the fault-injection program
};

// Runs the program in dir with the command tail as its arguments.
ProcessResult RunProgram(const std::string& dir, const std::string& commandTail, const RunOptions& options = {});

// Starts a program with these arguments, no shell between, its input empty
// and what it prints appended to outputPath. Its process id, or -1.
pid_t SpawnProgram(const std::vector<std::string>& arguments, const std::string& outputPath);

// Runs a shell command and collects what it prints.
ProcessResult RunShell(const std::string& command);

// Runs the program inside the test process, in dir, with the console silent;
// the screen model and the files are left to inspect.
int RunInProcess(const std::string& dir, const std::string& commandTail, const RunChoices& choices = {});

// The lines of a CR LF text; a missing final line end is no line of its own.
std::vector<std::string> CrLfLines(const std::string& text);

// The lines a run logged after its run head (the second rule of "=").
std::vector<std::string> ReportLines(const ScratchDir& dir, const std::string& logName = "NETSHIP.LOG");

// The log lines of one message: those after its "Examaning Message -> "
// line, with the size-limit line the scan writes just before it first.
std::vector<std::string> MessageLines(const ScratchDir& dir, const std::string& messagePath);

// The 80 characters of a screen row (1-25), as code page 437 bytes, and
// without its trailing blanks.
std::string RowText(int row);
std::string ShownRow(int row);

// Code page 437 text as UTF-8, as the terminal shows it.
std::string Cp437TextToUtf8(std::string_view text);

// Writes a configuration file of these lines, each ended by CR LF.
void WriteConfig(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& lines);

// The shape of the test node: its mail directories as the configuration
// names them, its net and node, its uplink and the uplink's robots; an
// empty text leaves its line out.
struct NodeShape {
  std::string netmail = "NETMAIL";
  std::string outbound = "OUT";
  std::string packets{};
  int net = 250;
  int node = 1;
  std::string dest = "2:250/0";
  std::string areaManager = "AreaFix";
  std::string fileManager = "FileFix";
};

// The test node's configuration: by default node 2:250/1 under its uplink
// 2:250/0 and the uplink's two robots, NETMAIL and OUT as its mail
// directories, then the extra lines (a later line of a key wins).
std::vector<std::string> NodeConfig(const std::vector<std::string>& extra = {}, const NodeShape& shape = {});

// A killed or stopped run proves nothing about disk flushes, which only
// cost time: while this lives, scratch directories are made in memory where
// the system has a file system there.
class ScratchInMemory {
 public:
  ScratchInMemory();
  ~ScratchInMemory();
  ScratchInMemory(const ScratchInMemory&) = delete;
  ScratchInMemory& operator=(const ScratchInMemory&) = delete;

 private:
  std::optional<std::string> previous_;
};
