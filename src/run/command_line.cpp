#include "run/command_line.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "config/check_configuration.h"
#include "output/log_channel.h"
#include "platform/directories/dos_path.h"
#include "platform/directories/path_query.h"
#include "platform/process/console.h"
#include "platform/process/run_identity.h"
#include "run/dry_run.h"
#include "run/post_netmail.h"
#include "run/run.h"
#include "run/run_status.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: netship [-q] [--strict] [CONFIG]\n"
    "       netship [-q] --check [CONFIG]\n"
    "       netship [--strict] --dry-run [CONFIG]\n"
    "       netship --post [CONFIG] --to NAME --to-address ZONE:NET/NODE[.POINT]\n"
    "                      --subject TEXT [--from NAME] [--crash | --hold] < TEXT\n"
    "       netship --help | --version\n"
    "\n"
    "Gathers the netmail and mail bundles for the uplink into one outbound\n"
    "directory in one pass over the NetMail directory, reported on the screen\n"
    "and in the log.\n"
    "\n"
    "  CONFIG            the configuration file, default netship.cfg; the whole\n"
    "                    command tail is its path\n"
    "  --check [CONFIG]  reports every problem of the configuration, one line each\n"
    "                    with its line number, touching no file; exit 0 when clean\n"
    "  --dry-run [CONFIG]\n"
    "                    tells, one line per message, what a run would do with it\n"
    "                    and why, and exits as the run would, touching no file\n"
    "  --post [CONFIG]   writes a netmail message from standard input as the next\n"
    "                    N.msg of NETMAIL, attributes Private and Local (and Crash\n"
    "                    or HoldForPickup), and prints its path; --from defaults\n"
    "                    to the login name; exit 0 when posted\n"
    "  -q, --quiet       no screen and no transcript: the log as always, failures\n"
    "                    on standard error, one summary line when anything was done\n"
    "  --strict          as a service needs it: a configuration --check faults is\n"
    "                    not run, its problems go to standard error; exit 0 for a\n"
    "                    run that met no failure, else 78 configuration, 74 a\n"
    "                    file failed, 73 a bundle's target existed, 75 held by\n"
    "                    another program (the mailer busy)\n"
    "  -h, --help        this text\n"
    "  -V, --version     the name and version\n"
    "\n"
    "Exit status: 0 nothing done, 1 bundles moved, 2 packets written, 3 both\n"
    "(also when listing what an earlier run left), 129, 130, 143 a stop by a\n"
    "signal, 136 a bundle's target existed, 255 a failure before the log was open.\n"
    "See netship(1).\n";

// EX_USAGE of sysexits.h: the command line is not one the program takes.
constexpr int kUsageExitCode = 64;

// A word that looks like an option but is none, where the tail names no
// file: a misspelt option ("--stirct", "-x"), not a configuration path. A
// file of that name is still read, as any tail is.
std::string UnknownOption(const CommandLine& line) {
  const auto option = std::find_if(line.words.begin(), line.words.end(),
                                   [](const std::string& word) { return word.size() > 1 && word.front() == '-'; });
  if (option == line.words.end()) return {};
  const std::string host = platform::HostPath(ConfigurationPath(line.tail));
  return platform::LookAtPath(host, true).err == 0 ? std::string() : *option;
}

// Written by length, since a string_view need not end in a NUL, and flushed before control
// returns.
void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Lines quote the configuration: its control bytes are shown as the log
// shows them, so that no file can drive the terminal of the sysop.
std::string ProblemLine(const std::string& path, const ConfigurationProblem& problem) {
  return VisibleControls(path + ":" + std::to_string(problem.lineNumber) + ": " + problem.text);
}

// As root: whose identity a run takes, then taken for the checks, so that a
// directory the run could not write is said to be so. True when it can be
// taken; line is what --check says of it.
bool TakeIdentityForCheck(const Settings& checked, const std::string& given, std::string& line) {
  const std::string dir = ResolveOutbound(OutboundSettingsOf(checked)).hostDir;
  const std::string head = VisibleControls(given) + ": a run as root ";
  std::string reason;
  const std::optional<platform::RunIdentity> owner = platform::OwnerIdentity(dir, reason);
  if (owner && !owner->taken) {
    line = head + "stays root: OUTBOUND " + VisibleControls(dir) + " belongs to root";
    return true;
  }
  if (owner && platform::TakeIdentity(*owner, reason)) {
    line = head + "takes the identity of the owner of OUTBOUND " + VisibleControls(dir) + ": " +
           platform::IdentityText(*owner);
    return true;
  }
  line = head + "cannot take the identity of the owner of OUTBOUND " + VisibleControls(dir) + ": " + reason +
         ": the run ends here with 255";
  return false;
}

int Check(const std::string& tail, bool quiet) {
  const std::string path = ConfigurationPath(tail);
  const std::string given = GivenConfigurationPath(tail);
  // The reader reports an unreadable file through the error trap; its
  // screen is not what --check shows.
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  std::string unreadable;
  const std::optional<CheckedConfiguration> checked = ReadConfigurationToCheck(path, unreadable);
  if (!checked) {
    std::fputs((unreadable + "\n").c_str(), stderr);
    return 1;
  }
  std::string report;
  bool clean = true;
  if (platform::RunsAsRoot()) {
    std::string line;
    clean = TakeIdentityForCheck(checked->settings, given, line);
    if (!clean || !quiet) report += line + "\n";
  }
  const std::vector<ConfigurationProblem> problems = ProblemsOf(*checked);
  for (const ConfigurationProblem& problem : problems) report += ProblemLine(given, problem) + "\n";
  clean = clean && problems.empty();
  if (clean && !quiet) report += VisibleControls(given) + ": no problems found\n";
  Print(report);
  return clean ? 0 : 1;
}

// --strict: the configuration is checked as --check would, and one it
// faults is not run; each problem is a line on standard error. A file
// that cannot be read is left to the run, which says so and ends with 255.
bool PassesStrictCheck(const std::string& tail) {
  const std::string path = ConfigurationPath(tail);
  const platform::ConsoleKind kind = platform::CurrentConsoleKind();
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  std::string unreadable;
  const auto problems = CheckConfiguration(path, unreadable);
  platform::SetConsoleKind(kind);
  if (!problems) return true;
  bool faulted = false;
  for (const ConfigurationProblem& problem : *problems) {
    if (problem.sysopOnly) continue;
    platform::ConsoleErrorLine(ProblemLine(GivenConfigurationPath(tail), problem));
    faulted = true;
  }
  if (faulted) platform::ConsoleErrorLine("netship: configuration faulted by --check - Nothing Done");
  return !faulted;
}

}  // namespace

namespace {

// The options, one row each (a new one is a row here, its line in the
// usage and, for a command, its routine below). A switch goes before the
// rest, in any order; a command starts the rest, which it reads itself;
// an option alone is the whole command line.
enum class OptionKind { Switch, Command, Alone };
struct OptionRow {
  std::string_view shortName;  // empty: none
  std::string_view longName;
  OptionKind kind;
  bool CommandLine::*setting = nullptr;  // a switch's
  Command command = Command::Run;        // a command's, or an option's alone
};
constexpr OptionRow kOptions[] = {
    {"-q", "--quiet", OptionKind::Switch, &CommandLine::quiet},
    {"", "--strict", OptionKind::Switch, &CommandLine::strict},
    {"", "--check", OptionKind::Command, nullptr, Command::Check},
    {"", "--post", OptionKind::Command, nullptr, Command::Post},
    {"", "--dry-run", OptionKind::Command, nullptr, Command::DryRun},
    {"-h", "--help", OptionKind::Alone, nullptr, Command::Help},
    {"-V", "--version", OptionKind::Alone, nullptr, Command::Version},
};

const OptionRow* OptionOf(std::string_view word, OptionKind kind) {
  for (const OptionRow& row : kOptions) {
    if (row.kind == kind && (word == row.longName || (!row.shortName.empty() && word == row.shortName))) return &row;
  }
  return nullptr;
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int first = 1;
  for (; first < argc; ++first) {
    const OptionRow* row = OptionOf(argv[first], OptionKind::Switch);
    if (row == nullptr) break;
    line.*(row->setting) = true;
  }
  if (first == 1 && argc == 2) {
    if (const OptionRow* row = OptionOf(argv[1], OptionKind::Alone)) line.command = row->command;
  }
  if (first < argc) {
    if (const OptionRow* row = OptionOf(argv[first], OptionKind::Command)) line.command = row->command;
  }
  if (line.command != Command::Run) ++first;
  // The shell has split the command tail into words; the program takes it whole.
  for (int i = first; i < argc; ++i) {
    if (i > first) line.tail += ' ';
    line.tail += argv[i];
    line.words.emplace_back(argv[i]);
  }
  return line;
}

int RunCommandLine(const CommandLine& commandLine) {
  const bool takesAPath = commandLine.command == Command::Run || commandLine.command == Command::Check ||
                          commandLine.command == Command::DryRun;
  if (const std::string unknown = takesAPath ? UnknownOption(commandLine) : ""; !unknown.empty()) {
    const std::string_view synopsis = kUsage.substr(0, kUsage.find("\n\n") + 1);
    std::fputs(("netship: unknown option " + VisibleControls(unknown) + "\n" + std::string(synopsis)).c_str(), stderr);
    return kUsageExitCode;
  }
  switch (commandLine.command) {
    case Command::Help: Print(kUsage); return 0;
    case Command::Version: Print("NetShip " NETSHIP_VERSION "\n"); return 0;
    case Command::Check: return Check(commandLine.tail, commandLine.quiet);
    case Command::Post: return PostFromCommandLine(commandLine.words, commandLine.inputClosed);
    case Command::DryRun:
      if (commandLine.strict && !PassesStrictCheck(commandLine.tail)) return kStrictConfiguration;
      return DryRun(commandLine.tail, commandLine.strict);
    case Command::Run: break;
  }
  if (commandLine.strict && !PassesStrictCheck(commandLine.tail)) return kStrictConfiguration;
  return RunNetShip(commandLine.tail, {commandLine.quiet, commandLine.strict});
}
