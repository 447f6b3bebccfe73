#include "run/command_line.h"

#include <cstdio>
#include <string_view>

#include "config/check_configuration.h"
#include "output/log_channel.h"
#include "platform/console.h"
#include "run/post_netmail.h"
#include "run/run.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: netship [CONFIG]\n"
    "       netship --check [CONFIG]\n"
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
    "  --post [CONFIG]   writes a netmail message from standard input as the next\n"
    "                    N.msg of NETMAIL, attributes Private and Local (and Crash\n"
    "                    or HoldForPickup), and prints its path; --from defaults\n"
    "                    to the login name; exit 0 when posted\n"
    "  -h, --help        this text\n"
    "  -V, --version     the name and version\n"
    "\n"
    "Exit status: 0 nothing done, 1 bundles moved, 2 packets written, 3 both,\n"
    "136 a bundle's target existed, 255 a failure before the log was open.\n"
    "See netship(1).\n";

void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Check(const std::string& tail) {
  const std::string path = ConfigurationPath(tail);
  // The reader reports an unreadable file through the error trap; its
  // screen is not what --check shows.
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  std::string unreadable;
  const auto problems = CheckConfiguration(path, unreadable);
  if (!problems) {
    std::fputs((unreadable + "\n").c_str(), stderr);
    return 1;
  }
  // Lines quote the configuration: its control bytes are shown as the log
  // shows them, so that no file can drive the terminal of the sysop.
  std::string report;
  for (const ConfigurationProblem& problem : *problems) {
    report += VisibleControls(path + ":" + std::to_string(problem.lineNumber) + ": " + problem.text) + "\n";
  }
  if (problems->empty()) report = VisibleControls(path) + ": no problems found\n";
  Print(report);
  return problems->empty() ? 0 : 1;
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int first = 1;
  if (argc >= 2) {
    const std::string_view option = argv[1];
    if (argc == 2 && (option == "--help" || option == "-h")) line.command = Command::Help;
    if (argc == 2 && (option == "--version" || option == "-V")) line.command = Command::Version;
    if (option == "--check") line.command = Command::Check;
    if (option == "--post") line.command = Command::Post;
    if (line.command != Command::Run) first = 2;
  }
  // The shell has split the command tail into words; the program takes it whole.
  for (int i = first; i < argc; ++i) {
    if (i > first) line.tail += ' ';
    line.tail += argv[i];
    line.words.emplace_back(argv[i]);
  }
  return line;
}

int RunCommandLine(const CommandLine& commandLine) {
  switch (commandLine.command) {
    case Command::Help: Print(kUsage); return 0;
    case Command::Version: Print("NetShip " NETSHIP_VERSION "\n"); return 0;
    case Command::Check: return Check(commandLine.tail);
    case Command::Post: return PostFromCommandLine(commandLine.words);
    case Command::Run: break;
  }
  return RunNetShip(commandLine.tail);
}
