// The program on a real 80x25 terminal (a tmux pane): what the pane shows
// after the run is what the screen model holds, in UTF-8 and in colour.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "output/cp437.h"
#include "output/screen.h"
#include "platform/fault_seam.h"
#include "support/message_builder.h"
#include "support/test_support.h"

namespace {

bool HaveTmux() { return RunShell("command -v tmux").exitCode == 0; }

// A cell as the pane shows it: its UTF-8 character and the DOS colour numbers
// of its colours. A cell the terminal holds in its default colours counts as
// light grey on black, the model's blank cell.
struct ShownCell {
  std::string character = " ";
  int foreground = 7;
  int background = 0;
};

struct PaneRun {
  std::string exitStatus;                   // as the wrapper shell recorded it
  std::vector<std::string> text;            // capture-pane -p, one entry per row
  std::vector<std::vector<ShownCell>> cells;  // capture-pane -p -e -N, 80 per row
  std::string stream;                       // every byte the program wrote to the pane
  bool unknownEscape = false;               // the colour capture held something not understood
};

std::vector<std::string> Rows(const std::string& capture) {
  std::vector<std::string> rows;
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// ANSI colour order to DOS colour numbers (the mapping is its own inverse).
int DosColour(int ansi) {
  constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kOrder[ansi];
}

// Reads tmux's coloured capture into cells. Its SGR state carries over from
// row to row, as tmux writes only the changes.
std::vector<std::vector<ShownCell>> CellsOf(const std::string& capture, bool& unknownEscape) {
  std::vector<std::vector<ShownCell>> rows;
  ShownCell pen;
  for (const std::string& line : Rows(capture)) {
    std::vector<ShownCell> row;
    for (size_t at = 0; at < line.size();) {
      if (line.compare(at, 2, "\x1b[") == 0) {
        const size_t end = line.find('m', at);
        if (end == std::string::npos) {
          unknownEscape = true;
          break;
        }
        std::istringstream params(line.substr(at + 2, end - at - 2));
        for (std::string p; std::getline(params, p, ';');) {
          const int n = p.empty() ? 0 : std::stoi(p);
          if (n == 0) pen.foreground = 7, pen.background = 0;
          else if (n >= 30 && n <= 37) pen.foreground = DosColour(n - 30);
          else if (n >= 90 && n <= 97) pen.foreground = 8 + DosColour(n - 90);
          else if (n == 39) pen.foreground = 7;
          else if (n >= 40 && n <= 47) pen.background = DosColour(n - 40);
          else if (n >= 100 && n <= 107) pen.background = 8 + DosColour(n - 100);
          else if (n == 49) pen.background = 0;
          else unknownEscape = true;
        }
        at = end + 1;
        continue;
      }
      const auto lead = static_cast<unsigned char>(line[at]);
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      ShownCell cell = pen;
      cell.character = line.substr(at, length);
      row.push_back(cell);
      at += length;
    }
    row.resize(kScreenColumns);
    rows.push_back(row);
  }
  return rows;
}

const std::string kDoneTitle = "netship-pane-done";

// Runs a shell command in a fresh 80x25 tmux pane of a server of its own
// (socket in the scratch directory) and captures the pane once the command
// has ended. The wrapper shell records the exit status, because tmux loses it
// when the command forks, and then sets the pane title: once tmux shows the
// title it has read every byte the command wrote.
PaneRun RunInPane(const ScratchDir& dir, const std::string& name, const std::string& command) {
  const std::string tmux = "tmux -u -S '" + dir.pathOf(name + ".sock") + "' ";
  dir.write("tmux.conf", "set -g status off\n");
  dir.write(name + ".sh", "cd '" + dir.path() + "'\nwhile [ ! -e " + name + ".go ]; do sleep 0.02; done\n" +
                              command + "\necho $? > " + name + ".status\nprintf '\\033]2;" + kDoneTitle +
                              "\\033\\\\'\nexec sleep 60\n");
  PaneRun run;
  if (RunShell(tmux + "-f '" + dir.pathOf("tmux.conf") + "' new-session -d -s pane -x 80 -y 25 'sh " +
               dir.pathOf(name + ".sh") + "'")
          .exitCode != 0) {
    ADD_FAILURE() << "tmux did not start";
    return run;
  }
  RunShell(tmux + "pipe-pane -t pane 'cat > " + dir.pathOf(name + ".stream") + "'");
  dir.write(name + ".go", "");
  bool done = false;
  for (int i = 0; i < 500 && !done; ++i) {
    done = RunShell(tmux + "display-message -p -t pane '#{pane_title}'").output == kDoneTitle + "\n";
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(done) << "the command did not end in the pane";
  run.text = Rows(RunShell(tmux + "capture-pane -p -t pane").output);
  run.cells = CellsOf(RunShell(tmux + "capture-pane -p -e -N -t pane").output, run.unknownEscape);
  // The title passes through the pipe too: the stream is complete once it is there.
  const std::string doneMark = "\x1b]2;" + kDoneTitle;
  for (int i = 0; i < 250 && dir.read(name + ".stream").find(doneMark) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RunShell(tmux + "kill-server");
  run.stream = dir.read(name + ".stream");
  run.stream = run.stream.substr(0, run.stream.find(doneMark));
  run.exitStatus = dir.read(name + ".status");
  return run;
}

// Packet names hold the clock: the pane's run and the model's run differ there.
std::string MaskPacketNames(const std::string& text) {
  static const std::regex packetName("NS[0-9]{6}\\.PKT");
  return std::regex_replace(text, packetName, "NS######.PKT");
}

std::string ModelRowText(int row) {
  std::string text = RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return MaskPacketNames(Cp437TextToUtf8(text));
}

// A row's colours as two runs of hex digits, foregrounds then backgrounds:
// a difference shows at its column.
std::string ColourMap(const std::vector<ShownCell>& cells) {
  std::string foregrounds, backgrounds;
  for (const ShownCell& cell : cells) {
    foregrounds += "0123456789ABCDEF"[cell.foreground & 15];
    backgrounds += "0123456789ABCDEF"[cell.background & 15];
  }
  return foregrounds + " " + backgrounds;
}

std::string ModelColourMap(int row) {
  std::vector<ShownCell> cells;
  for (const Cell& cell : screen.cells[row - 1]) {
    cells.push_back({std::string(Cp437ToUtf8(cell.character)), cell.textAttribute & 15, cell.textAttribute >> 4});
  }
  return ColourMap(cells);
}

// The pane against the screen model's final state, row by row, text and
// colours.
void ExpectPaneShowsModel(const PaneRun& run) {
  ASSERT_EQ(run.text.size(), static_cast<size_t>(kScreenRows));
  ASSERT_EQ(run.cells.size(), static_cast<size_t>(kScreenRows));
  EXPECT_FALSE(run.unknownEscape);
  for (int row = 1; row <= kScreenRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(MaskPacketNames(run.text[row - 1]), ModelRowText(row));
    EXPECT_EQ(ColourMap(run.cells[row - 1]), ModelColourMap(row));
    std::string shown;
    for (const ShownCell& cell : run.cells[row - 1]) shown += cell.character;
    EXPECT_EQ(MaskPacketNames(shown), MaskPacketNames(Cp437TextToUtf8(RowText(row)))) << "coloured capture";
  }
}

// A small mail system: robot mail that is packed, mail to the uplink's
// sysop, mail already sent, routed mail and mail for the own net; then more
// routed mail, so that the report scrolls the screen over and over.
void WriteMailSystem(const ScratchDir& dir, int moreRouted = 0) {
  WriteConfig(dir, "netship.cfg", NodeConfig({}, {.netmail = "netmail", .outbound = "out"}));
  dir.makeDir("netmail");
  dir.makeDir("out");
  TestMessage robot;
  dir.write("netmail/1.msg", StoredMessageBytes(robot));
  TestMessage sysop;
  sysop.toUserName = "Sysop";
  dir.write("netmail/2.msg", StoredMessageBytes(sysop));
  TestMessage sent;
  sent.toUserName = "FileFix";
  sent.attribute = 0x0008;
  dir.write("netmail/3.msg", StoredMessageBytes(sent));
  TestMessage routed;
  routed.toUserName = "Someone";
  routed.destNet = 261;
  routed.destNode = 5;
  dir.write("netmail/4.msg", StoredMessageBytes(routed));
  TestMessage ownNet = routed;
  ownNet.destNet = 250;
  ownNet.destNode = 7;
  dir.write("netmail/5.msg", StoredMessageBytes(ownNet));
  for (int i = 0; i < moreRouted; ++i) {
    routed.destNode = static_cast<std::int16_t>(10 + i);
    dir.write("netmail/" + std::to_string(6 + i) + ".msg", StoredMessageBytes(routed));
  }
}

std::string Repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

}  // namespace

TEST(Terminal, BannerInAnEightyByTwentyFivePane) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {"NETMAIL: empty"});
  dir.makeDir("empty");
  const PaneRun run = RunInPane(dir, "run", NETSHIP_BINARY);

  EXPECT_EQ(run.exitStatus, "0\n");
  ASSERT_EQ(run.text.size(), 25u);
  // The banner went up by the five rows the scan of an empty directory adds.
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE(row);
    const std::string& shown = run.text[row - 1];
    switch (row) {
      case 16: EXPECT_EQ(shown, std::string(33, ' ') + "NetShip v1.56"); break;
      case 17: EXPECT_NE(shown.find_first_not_of(' '), std::string::npos); break;  // the credit line
      case 18: EXPECT_EQ(shown, std::string(5, ' ') + Repeated("\u2500", 68)); break;
      case 19: EXPECT_EQ(shown, "No matching files"); break;
      case 21: EXPECT_EQ(shown, std::string(15, ' ') + "Gathering & Sorting NetMail Messages - Please Wait"); break;
      default: EXPECT_EQ(shown, "");
    }
  }
  ASSERT_EQ(run.cells.size(), 25u);
  EXPECT_EQ(run.cells[15][33].character, "N");
  EXPECT_EQ(run.cells[15][33].foreground, 11) << "light cyan";
  EXPECT_EQ(run.cells[17][5].foreground, 9) << "light blue";
}

// The final screen of a normal run (report lines push the banner up and off
// the top of the scrolling region, the status row stays cleared) and of a run
// whose packets cannot be created (the outbound directory removed once the
// run started: the report's blue region, its red status row and its yellow
// table text, the run going on below it). The terminal is drawn in frames; under a clock that runs a
// thousand times faster a frame falls between almost any two steps, so that
// frames after scrolls, between scrolls and amid reports are all met.
TEST(Terminal, PaneShowsTheModel) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* what;
    bool withOutbound;
    int moreRouted;
    const char* clock;  // a faketime setting, or none
    int exitCode;
    std::string statusRow;
  };
  const Case cases[] = {
      {"normal run", true, 0, "", 2, ""},
      {"error report", false, 0, "", 0, "Mode: Main Module Error Handler"},
      {"many frames", true, 40, "+0 x1000", 2, ""},
      {"many frames and reports", false, 40, "+0 x1000", 0, "Mode: Main Module Error Handler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir paneDir, modelDir;
    WriteMailSystem(paneDir, c.moreRouted);
    WriteMailSystem(modelDir, c.moreRouted);
    const std::string clock = *c.clock ? std::string("NO_FAKE_STAT=1 faketime -f '") + c.clock + "' " : "";
    const std::string removeOutbound = "open:1:NETSHIP.LOG rmdir out";
    const std::string program = c.withOutbound ? clock + NETSHIP_BINARY
                                               : "NETSHIP_ACTIONS='" + removeOutbound + "' " + clock + NETSHIP_FAULTY_BINARY;
    const PaneRun run = RunInPane(paneDir, "run", program);
    if (!c.withOutbound) {
      ASSERT_TRUE(platform::ArmActionPlan(removeOutbound));
    }
    EXPECT_EQ(RunInProcess(modelDir.path(), ""), c.exitCode);

    EXPECT_EQ(run.exitStatus, std::to_string(c.exitCode) + "\n");
    ASSERT_EQ(run.text.size(), 25u);
    EXPECT_EQ(run.text[24], c.statusRow);
    ExpectPaneShowsModel(run);
  }
}

// The bar's last state lasts only until the sort ends and the status row is
// cleared, with no file operation in between. The bytes the program wrote up
// to the end of its last bar, shown in a fresh pane, give that state.
TEST(Terminal, LastProgressBarThenAClearedStatusRow) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  WriteMailSystem(dir);
  const PaneRun run = RunInPane(dir, "run", NETSHIP_BINARY);
  ASSERT_EQ(run.text.size(), 25u);
  EXPECT_EQ(run.text[24], "");
  for (const ShownCell& cell : run.cells[24]) {
    ASSERT_EQ(cell.character, " ");
    ASSERT_EQ(cell.foreground, 7);
    ASSERT_EQ(cell.background, 0);
  }

  const std::string barCell = "\u2593";
  const size_t lastCell = run.stream.rfind(barCell);
  ASSERT_NE(lastCell, std::string::npos) << "no bar drawn";
  dir.write("bar.bytes", run.stream.substr(0, lastCell + barCell.size()));
  const PaneRun bar = RunInPane(dir, "bar", "cat bar.bytes");
  ASSERT_EQ(bar.text.size(), 25u);
  EXPECT_EQ(bar.text[24], Repeated(barCell, 80));
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE(column);
    ASSERT_EQ(bar.cells[24][column - 1].foreground, 12) << "light red";
    ASSERT_EQ(bar.cells[24][column - 1].background, 0);
  }
  // The rows above hold what stood there before the first message was read.
  EXPECT_EQ(bar.text[21], std::string(15, ' ') + "Gathering & Sorting NetMail Messages - Please Wait");
}

// The conventions of the terminal a sysop runs in: NO_COLOR keeps the drawn
// screen but writes no colour escape; TERM=dumb, or no TERM, gets the plain
// transcript a pipe gets.
TEST(Terminal, NoColourAndDumbTerminals) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir transcriptDir, modelDir;
  WriteMailSystem(transcriptDir);
  WriteMailSystem(modelDir);
  ASSERT_EQ(RunShell("cd '" + transcriptDir.path() + "' && " NETSHIP_BINARY " > transcript.txt").exitCode, 2);
  const std::string transcript = transcriptDir.read("transcript.txt");
  ASSERT_EQ(RunInProcess(modelDir.path(), ""), 2);
  const std::regex colourEscape("\x1b\\[[0-9;]*m");
  struct Case {
    const char* what;
    std::string environment;  // a shell prefix of the command
    bool drawn;               // the screen is drawn with escapes; otherwise the transcript
    bool coloured;
  };
  const Case cases[] = {
      {"NO_COLOR", "NO_COLOR=1 ", true, false},
      {"NO_COLOR empty counts as unset", "NO_COLOR= ", true, true},
      {"TERM=dumb", "TERM=dumb ", false, false},
      {"no TERM", "unset TERM; ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteMailSystem(dir);
    const PaneRun run = RunInPane(dir, "run", c.environment + NETSHIP_BINARY);
    EXPECT_EQ(run.exitStatus, "2\n");
    EXPECT_EQ(std::regex_search(run.stream, colourEscape), c.coloured);
    if (c.drawn) {
      ASSERT_EQ(run.text.size(), static_cast<size_t>(kScreenRows));
      for (int row = 1; row <= kScreenRows; ++row) {
        EXPECT_EQ(MaskPacketNames(run.text[row - 1]), ModelRowText(row)) << "row " << row;
      }
    } else {
      // The terminal turns each line end into CR LF.
      EXPECT_EQ(MaskPacketNames(run.stream),
                MaskPacketNames(std::regex_replace(transcript, std::regex("\n"), "\r\n")));
    }
  }
}
