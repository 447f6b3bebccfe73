// The command line as a sysop meets it: the options the program answers,
// --check over each kind of configuration mistake, and the line on standard
// error that names what a run could not start with. Each case is one command
// tail run in a scratch directory: its standard output, standard error and
// exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

struct Streams {
  std::string out, err;
  // A process exits with 0 to 255, so a value that was not filled in matches no code expected
  // here.
  int exitCode = -1;
};

// The tail is pasted into the shell line without quotes: its blanks separate arguments, and the
// shell expands what it holds, as the printf case below needs. A tail must therefore be valid
// shell text that can be followed by a redirection.
Streams RunSplit(const ScratchDir& dir, const std::string& commandTail) {
  // The error file lies beside the scratch directory, not in it, so it does not show up when a
  // test compares dir.list() before and after a run. The process id keeps test processes running
  // at the same time from sharing a file.
  const std::string errFile = dir.pathOf("../" + std::to_string(::getpid()) + "-stderr");
  // The redirection belongs to the program alone; the braces make cd and the program one command
  // for RunShell.
  const ProcessResult run = RunShell("{ cd '" + dir.path() + "' && " NETSHIP_BINARY " " + commandTail + " 2>'" + errFile +
                                     "'; }");
  Streams streams{run.output, "", run.exitCode};
  // Read before the unlink below, which removes the only copy. The path must be the one errFile
  // was built from.
  streams.err = dir.read("../" + std::to_string(::getpid()) + "-stderr");
  ::unlink(errFile.c_str());
  return streams;
}

// What --check says of the file itself. As root its first line tells whose
// identity a run takes (root_identity_test.cpp looks at it); left out here.
std::string CheckLines(const Streams& s) {
  // Without a line feed there is no whole first line to drop, and the output is returned as it is.
  // The same holds when the first line is not the one about root, so a missing line of that kind
  // never costs a line of the report.
  const std::size_t end = s.out.find('\n');
  if (::geteuid() != 0 || end == std::string::npos || s.out.substr(0, end).find(": a run as root ") == std::string::npos) {
    return s.out;
  }
  return s.out.substr(end + 1);
}

// A mail system whose every directory exists: --check finds it clean. A
// key the extra lines set again is a comment in the clean lines, which keep
// their numbers, so that each extra line is the key's only one.
void WriteCleanSystem(const ScratchDir& dir, const std::vector<std::string>& extraLines) {
  // The directory mailer serves the case that sets BINKLEY: mailer; without it that case would
  // name a directory that does not exist.
  for (const char* sub : {"netmail", "out", "packets", "mailer"}) dir.makeDir(sub);
  // Node 5 matters: node 1 under DEST: 2:250/0 is reported as the example's addresses, which would
  // add a line to the expected reports.
  std::vector<std::string> lines = NodeConfig(
      {"LOGFILE: netship.log"}, {.netmail = "netmail", .outbound = "out", .packets = "packets", .node = 5, .fileManager = ""});
  lines.insert(lines.begin(), "; a clean node");
  for (std::string& line : lines) {
    // The key includes its colon, so "NODE:" matches an extra line "NODE: one", while "DEST
    // 2:250/0" leaves the DEST: line standing. In a line without a colon, find gives npos, npos +
    // 1 wraps to 0 and the key is empty.
    const std::string key = line.substr(0, line.find(':') + 1);
    for (const std::string& extra : extraLines) {
      // The size test passes over the empty key, which would otherwise be a prefix of any extra
      // line. The line is rewritten and not erased, since erasing it would move the lines after it
      // up by one.
      if (key.size() > 1 && extra.rfind(key, 0) == 0) line = "; " + key + " below";
    }
  }
  // The extra lines must come before NOROUTE:, because what follows that line is read as routing
  // entries and no longer as settings.
  lines.insert(lines.end(), extraLines.begin(), extraLines.end());
  lines.push_back("NOROUTE:");
  lines.push_back("2:260/*");
  WriteConfig(dir, "netship.cfg", lines);
}

}  // namespace

TEST(CommandLine, OptionsTheProgramAnswers) {
  ScratchDir dir;
  const Streams help = RunSplit(dir, "--help");
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 can match only at the start, so this tests a prefix; later help text may
  // change without failing here.
  EXPECT_EQ(help.out.rfind("Usage: netship [-q] [--strict] [CONFIG]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--check [CONFIG]"), std::string::npos);
  EXPECT_NE(help.out.find("--post [CONFIG] --to NAME --to-address ZONE:NET/NODE[.POINT]"), std::string::npos);
  EXPECT_EQ(help.err, "");
  struct Case {
    std::string tail;
    std::string out;  // empty: the same as --help
  };
  // The short forms must answer exactly as the long ones: -h is compared with the output of --help
  // captured above, not with a second copy of the text.
  const Case cases[] = {{"-h", ""}, {"--version", "NetShip 1.56\n"}, {"-V", "NetShip 1.56\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const Streams s = RunSplit(dir, c.tail);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.out, c.out.empty() ? help.out : c.out);
    EXPECT_EQ(s.err, "");
  }
  // The directory was empty from the start, so this also shows that these options are answered
  // without a configuration file.
  EXPECT_EQ(dir.list(), std::vector<std::string>{}) << "an option touched a file";
}

// Every mistake is one line with its line number; the run itself would
// ignore most of them silently. Nothing is written anywhere.
TEST(CommandLine, CheckReportsEachProblemWithItsLine) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;  // appended to the clean lines: line 11 on
    std::string report;              // after "netship.cfg:<line>: "
    int line = 11;
  };
  const std::string unsafe = "Unsafe Settings: ";
  const std::string ends = " - Nothing Done (lines ";
  // Some inputs depend on how they are spelt. The password with a NUL gives its length, 11 (8 for
  // "PKTPWD: " and 3 for the value), since a plain literal would end at the NUL. The literal
  // "\x1b" "c" is split because c is a hexadecimal digit and would join the escape. The name
  // 00fa0000.flo is the uplink 2:250/0 in hexadecimal: net 250 is 00fa, node 0 is 0000.
  const Case cases[] = {
      {"a misspelt key", {"OUTBUND: out"}, "no known key in \"OUTBUND: out\"; the line is ignored"},
      {"a switch with a blank", {"DEBUG: ON"},
       "no known key in \"DEBUG: ON\": the switch is written DEBUG:ON; the line is ignored"},
      {"a number that is no number", {"NODE: one"}, "NODE: \"one\" is not a number; the run reads it as 0"},
      {"a point that is no number", {"POINT: 5x"}, "POINT: \"5x\" is not a number; the run reads it as 5"},
      {"a number out of range", {"ZONE: 40000"}, "number 40000 outside -32768..32767: the run ends here with 255"},
      {"DEST without its colon", {"DEST 2:250/0"},
       "no known key in \"DEST 2:250/0\": the key needs its colon, DEST:; the line is ignored"},
      {"DEST without a zone", {"DEST: 250/0"},
       "DEST: \"250/0\" is not zone:net/node (no zone): the line changes nothing"},
      {"DEST without a node", {"DEST: 2:250"}, "DEST: with \":\" but no \"/\": the run ends here with 255"},
      {"a missing directory", {"PACKETS: nowhere"}, "PACKETS: directory \"nowhere\" does not exist"},
      {"a file as a directory", {"OUTBOUND: netship.cfg"}, "OUTBOUND: directory \"netship.cfg\" is not a directory"},
      {"a log in a missing directory", {"LOGFILE: logs/netship.log"},
       "LOGFILE: \"logs/netship.log\" is in a directory that does not exist"},
      {"the mailer's outbound missing", {"BINKLEY: outb"}, "BINKLEY: directory \"outb\" does not exist"},
      {"a packet password too long", {"PKTPWD: AbCdEfGhI"},
       "PKTPWD: longer than 8 characters: the run ends here with 255"},
      {"PACKETS equal to OUTBOUND", {"PACKETS: out"},
       unsafe + "PACKETS: OUT\\ Is OUTBOUND: OUT\\" + ends + "3 and 11): the run ends here with 255"},
      {"BINKLEY equal to OUTBOUND", {"BINKLEY: out"},
       unsafe + "BINKLEY: out Is OUTBOUND: OUT\\" + ends + "3 and 11): the run ends here with 255"},
      {"a log under PACKETS", {"LOGFILE: packets/netship.log"},
       unsafe + "LOGFILE: PACKETS/NETSHIP.LOG Is Inside PACKETS: PACKETS\\" + ends + "4 and 11): the run ends here with 255"},
      {"a log that is the uplink's flow file", {"BINKLEY: mailer", "LOGFILE: mailer/00fa0000.flo"},
       unsafe + "LOGFILE: MAILER/00FA0000.FLO Is A Mailer Control Name In BINKLEY: mailer" + ends +
           "11 and 12): the run ends here with 255",
       12},
      {"a log that is a link", {"LOGFILE: link.log"}, "LOGFILE: \"link.log\" is a symbolic link: the run ends here with 255"},
      {"control bytes of the file", {"OUTBUND: \x1b[2J\r"}, "no known key in \"OUTBUND: ^[[2J^M\"; the line is ignored"},
      {"a packet password with an escape", {"PKTPWD: ab\x1b" "c"},
       "PKTPWD: holds byte 0x1B, not printable ASCII without blanks (0x21 to 0x7E): the run ends here with 255"},
      {"a packet password with a NUL", {std::string("PKTPWD: a\0b", 11)},
       "PKTPWD: holds byte 0x00, not printable ASCII without blanks (0x21 to 0x7E): the run ends here with 255"},
      {"a packet password with a blank", {"PKTPWD: ab cd"},
       "PKTPWD: holds byte 0x20, not printable ASCII without blanks (0x21 to 0x7E): the run ends here with 255"},
      {"a packet password beyond ASCII", {"PKTPWD: pa\xdf"},
       "PKTPWD: holds byte 0xDF, not printable ASCII without blanks (0x21 to 0x7E): the run ends here with 255"},
      {"still the example's addresses", {"NODE: 1"},
       "NODE: 2:250/1 under DEST: 2:250/0 are the example's addresses: give your node's and your uplink's (ZONE:, "
       "NET:, NODE:, DEST:)"},
      {"a line taken as an earlier key", {"PKTPWD: net:1"},
       "PKTPWD: \"net:1\" is read as a NET: line (keys match anywhere in a line, NET: is tried first): it sets "
       "NET:, not PKTPWD:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteCleanSystem(dir, c.extra);
    // Made for each case, though only the LOGFILE: link.log case uses it, and before the listing
    // below, so that it counts as present from the start.
    ASSERT_EQ(::symlink("netship.log", dir.pathOf("link.log").c_str()), 0);
    const auto before = dir.list();
    const Streams s = RunSplit(dir, "--check");
    // The whole output is compared, so a second report caused by the same mistake fails the case
    // as well.
    EXPECT_EQ(CheckLines(s), "netship.cfg:" + std::to_string(c.line) + ": " + c.report + "\n");
    EXPECT_EQ(s.err, "");
    // 1 is the code of --check itself, also where the report says that a run would end with 255.
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(dir.list(), before);
  }
}

// What a run takes otherwise than a sysop may mean it: a key given twice,
// a value in quotes; and a DEST: form the run reads as meant is clean.
TEST(CommandLine, CheckTellsWhatTheRunTakes) {
  struct Case {
    const char* what;
    std::string dest;    // line 8
    // Inserted as raw text, so each line brings its own \r\n; without it the last one would run
    // into NOROUTE:.
    std::string config;  // after the clean lines, from line 11
    std::string out;     // the lines after "netship.cfg:"; empty: clean
  };
  const Case cases[] = {
      {"NODE: twice", "2:250/0", "NODE: 5\r\n", "11: NODE: given on lines 7 and 11: the run takes line 11\n"},
      {"three times", "2:250/0", "NODE: 5\r\nZONE: 2\r\nNODE: 6\r\n",
       "12: ZONE: given on lines 5 and 12: the run takes line 12\n"
       "13: NODE: given on lines 7, 11 and 13: the run takes line 13\n"},
      {"a DEST: that changes nothing is no second one", "2:250/0", "DEST: 250/1\r\n",
       "11: DEST: \"250/1\" is not zone:net/node (no zone): the line changes nothing\n"},
      {"a password in quotes", "2:250/0", "PKTPWD: \"secret\"\r\n",
       "11: PKTPWD: value in quotes (\"secret\"): the run takes the quotes as part of it\n"},
      {"a name in single quotes", "2:250/0", "FILEMGR: 'FileFix'\r\n",
       "11: FILEMGR: value in quotes ('FileFix'): the run takes the quotes as part of it\n"},
      {"DEST: with its domain", "2:250/0@fidonet", "", ""},
      {"DEST: with trailing text", "2:250/0x", "", "8: DEST: \"2:250/0x\" is not zone:net/node; the run reads it as 2:250/0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // No extra lines are passed here: WriteCleanSystem would turn the earlier line of the same key
    // into a comment, and there would be no key given twice to report.
    WriteCleanSystem(dir, {});
    std::string config = dir.read("netship.cfg");
    // 13 is the length of "DEST: 2:250/0". Where the case keeps that address the text is replaced
    // by itself, and the line count does not change in either case.
    config.replace(config.find("DEST: 2:250/0"), 13, "DEST: " + c.dest);
    config.insert(config.find("NOROUTE:"), c.config);
    dir.write("netship.cfg", config);
    const Streams s = RunSplit(dir, "--check");
    std::string expected;
    // Puts the file name before each expected line. Each line of out must end in a line feed:
    // without one, find gives npos, end wraps to 0 and the loop would not finish.
    for (std::size_t start = 0; start < c.out.size();) {
      const std::size_t end = c.out.find('\n', start) + 1;
      expected += "netship.cfg:" + c.out.substr(start, end - start);
      start = end;
    }
    EXPECT_EQ(CheckLines(s), c.out.empty() ? "netship.cfg: no problems found\n" : expected);
    EXPECT_EQ(s.exitCode, c.out.empty() ? 0 : 1);
  }
}

TEST(CommandLine, CheckReadsTheNoRouteSectionAsARunDoes) {
  ScratchDir dir;
  WriteCleanSystem(dir, {});
  std::string config = dir.read("netship.cfg");
  config += "; route 2:250/* for others\r\n2:250/ *\r\n2 270 1\r\nNETMAIL: C:\\MAIL\r\n";
  dir.write("netship.cfg", config);
  const Streams s = RunSplit(dir, "--check");
  EXPECT_EQ(CheckLines(s),
            "netship.cfg:13: NOROUTE entry \"; ROUTE 2:250/* FOR OTHERS\" is not zone:net/node (after NOROUTE: a "
            "comment holding a \":\" is an entry)\n"
            "netship.cfg:14: NOROUTE entry \"2:250/ *\" is not zone:net/node\n"
            "netship.cfg:15: \"2 270 1\" after NOROUTE: is no entry and is passed over\n"
            "netship.cfg:16: NOROUTE entry without \"/\" after its \":\": the run ends here with 255\n");
  EXPECT_EQ(s.exitCode, 1);
}

// Paths are taken from the current directory: a configuration elsewhere
// (a unit, cron) with relative paths names other directories than meant.
TEST(CommandLine, CheckCleanAndRelativePathsOfAConfigurationElsewhere) {
  ScratchDir dir;
  WriteCleanSystem(dir, {});
  const Streams clean = RunSplit(dir, "--check");
  EXPECT_EQ(CheckLines(clean), "netship.cfg: no problems found\n");
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.exitCode, 0);
  // The path as given, for an editor to open at the line.
  EXPECT_EQ(CheckLines(RunSplit(dir, "--check  Netship.cfg")), "Netship.cfg: no problems found\n");

  dir.makeDir("elsewhere");
  // An exact copy, so the line numbers stay those of the first file and only the place of the
  // configuration differs.
  dir.write("elsewhere/netship.cfg", dir.read("netship.cfg"));
  const Streams away = RunSplit(dir, "--check elsewhere/netship.cfg");
  // The program still runs in the scratch directory, where the named directories exist, so the
  // relative paths are the only thing to report. The text starts with the quote that closes the
  // path.
  const std::string tail = "\" is relative: it is taken from the current directory, not from " +
                           dir.path() + "/elsewhere\n";
  EXPECT_EQ(CheckLines(away), "elsewhere/netship.cfg:2: NETMAIL: \"netmail" + tail + "elsewhere/netship.cfg:3: OUTBOUND: \"out" +
                          tail + "elsewhere/netship.cfg:4: PACKETS: \"packets" + tail +
                          "elsewhere/netship.cfg:10: LOGFILE: \"netship.log" + tail);
  EXPECT_EQ(away.exitCode, 1);
}

// What a run cannot start with is named on standard error; the screen and
// the exit code stay as they were. So does a tail that only looks like an
// option: it is a configuration path.
TEST(CommandLine, StartUpFailuresNameTheFileOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> config;  // empty: no netship.cfg
    std::string tail, err;
    int exitCode;
    // The first line is compared whole; what the run prints after it is left open.
    std::string screen;  // the first line of the run's transcript; empty: no output
  };
  const std::string cannotOpen = "netship: cannot open configuration ";
  // The temporary ScratchDir lives until the end of this statement, so the directory is there for
  // the whole run.
  const std::string help = RunSplit(ScratchDir(), "--help").out;
  // The + 1 keeps the line feed that ends the last line of the synopsis, as the error text has it.
  const std::string usage = help.substr(0, help.find("\n\n") + 1);  // the synopsis
  // The exit code follows who gives up: 255 for a run that cannot start, 1 for --check, 64 for an
  // unknown option. A word with a dash is a path if something of that name exists, so -p finds the
  // directory -P and fails as not a regular file, while -x is an unknown option. The overlong line
  // has 4097 bytes, one more than the limit, and is refused although it starts like a comment.
  const Case cases[] = {
      {"no configuration", {}, "", cannotOpen + "netship.cfg: No such file or directory\n", 255,
       "Error Detected =  53  in Main Module"},
      {"a directory as the configuration", {}, "sub", cannotOpen + "sub: not a regular file\n", 255,
       "Error Detected =  75  in Main Module"},
      {"a device as the configuration", {}, "/dev/zero", cannotOpen + "/dev/zero: not a regular file\n", 255,
       "Error Detected =  75  in Main Module"},
      {"--check of a missing file", {}, "--check gone.cfg", cannotOpen + "gone.cfg: No such file or directory\n", 1, ""},
      {"--check of a directory", {}, "--check sub", cannotOpen + "sub: not a regular file\n", 1, ""},
      {"--check of a FIFO", {}, "--check fifo", cannotOpen + "fifo: not a regular file\n", 1, ""},
      {"--check of a device", {}, "--check /dev/zero", cannotOpen + "/dev/zero: not a regular file\n", 1, ""},
      {"--check of a name with an escape", {}, "--check \"$(printf 'x\\033[2J')\"",
       cannotOpen + "x^[[2J: No such file or directory\n", 1, ""},
      {"an option with more words, no such file", {}, "--help me", "netship: unknown option --help\n" + usage, 64,
       ""},
      {"a misspelt option", {}, "--stirct", "netship: unknown option --stirct\n" + usage, 64, ""},
      {"an unknown option after a known one", {}, "--strict -x", "netship: unknown option -x\n" + usage, 64, ""},
      {"an unknown option to --check", {}, "--check -x", "netship: unknown option -x\n" + usage, 64, ""},
      {"a path that only looks like an option", {}, "-p", cannotOpen + "-p: not a regular file\n", 255,
       "Error Detected =  75  in Main Module"},
      {"a NOROUTE line without its slash", {"NOROUTE:", "NETMAIL: C:\\MAIL"}, "",
       "netship: configuration netship.cfg line 2: NOROUTE entry without \"/\" after its \":\"\n", 255,
       "Error Detected =  5  in Main Module"},
      {"a log that cannot be opened", {"LOGFILE: nodir/ship.log"}, "",
       "netship: cannot open log nodir/ship.log: No such file or directory\n", 255,
       "Error Detected =  76  in Main Module"},
      {"a log that is a FIFO", {"LOGFILE: fifo"}, "", "netship: cannot open log fifo: not a regular file\n", 255,
       "Error Detected =  75  in Main Module"},
      {"a packet password with a tab", {"PKTPWD: ab\tc"}, "",
       "netship: configuration netship.cfg line 1: PKTPWD: holds byte 0x09, not printable ASCII without blanks (0x21 "
       "to 0x7E)\n",
       255, "PKTPWD: holds byte 0x09, not printable ASCII without blanks (0x21 to 0x7E)"},
      {"settings that cannot be safe", {"NETMAIL: sub", "OUTBOUND: sub"}, "",
       "netship: Unsafe Settings: NETMAIL: SUB\\ Is OUTBOUND: SUB\\ - Nothing Done\n", 255,
       "Unsafe Settings: NETMAIL: SUB\\ Is OUTBOUND: SUB\\ - Nothing Done"},
      {"a line too long", {"ZONE: 2", std::string(4097, ';')}, "",
       "netship: Configuration Line Too Long -> Line 2 Of netship.cfg Holds More Than 4096 Bytes\n", 255,
       "Configuration Line Too Long -> Line 2 Of netship.cfg Holds More Than 4096 Bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.makeDir("sub");
    dir.makeDir("-P");  // found whatever its letter case, as any path is
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
    // program that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.pathOf("fifo").c_str(), 0644), 0);
    if (!c.config.empty()) WriteConfig(dir, "netship.cfg", c.config);
    // Taken after the setup, so a log or any other new entry left by a failed start shows as a
    // difference.
    const auto before = dir.list();
    const Streams s = RunSplit(dir, c.tail);
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(s.exitCode, c.exitCode);
    if (c.screen.empty()) {
      EXPECT_EQ(s.out, "");
    } else {
      // The added line feed makes the match cover the full first line, so a longer message with
      // the same beginning does not pass.
      EXPECT_EQ(s.out.rfind(c.screen + "\n", 0), 0u) << s.out;
    }
    EXPECT_EQ(dir.list(), before);
  }
}
