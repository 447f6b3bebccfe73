// The program on a real 80x25 terminal (a tmux pane): what the pane shows
// after the run is what the screen model holds, in UTF-8 and in colour.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace {

std::vector<std::string> Rows(const std::string& capture) {
  std::vector<std::string> rows;
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

std::string Repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

}  // namespace

TEST(Terminal, BannerInAnEightyByTwentyFivePane) {
  if (RunShell("command -v tmux").exitCode != 0) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", {"NETMAIL: empty"});
  dir.makeDir("empty");
  dir.write("tmux.conf", "set -g status off\n");
  // The pane stays open after the run so that it can be captured.
  dir.write("run.sh", "cd '" + dir.path() + "'\n" NETSHIP_BINARY "\necho $? > rc\nexec sleep 60\n");
  // A server of its own, its socket inside the scratch directory.
  const std::string tmux = "tmux -u -S '" + dir.pathOf("tmux.sock") + "' ";
  ASSERT_EQ(RunShell(tmux + "-f '" + dir.pathOf("tmux.conf") + "' new-session -d -x 80 -y 25 'sh " +
                     dir.pathOf("run.sh") + "'")
                .exitCode,
            0);
  for (int i = 0; i < 200 && dir.read("rc").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // tmux reads the last output
  const auto text = Rows(RunShell(tmux + "capture-pane -p").output);
  const auto coloured = Rows(RunShell(tmux + "capture-pane -p -e").output);
  RunShell(tmux + "kill-server");

  EXPECT_EQ(dir.read("rc"), "0\n");
  ASSERT_EQ(text.size(), 25u);
  // The banner went up by the five rows the scan of an empty directory adds.
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE(row);
    const std::string& shown = text[row - 1];
    switch (row) {
      case 16: EXPECT_EQ(shown, std::string(33, ' ') + "NetShip v1.56"); break;
      case 17: EXPECT_NE(shown.find_first_not_of(' '), std::string::npos); break;  // the credit line
      case 18: EXPECT_EQ(shown, std::string(5, ' ') + Repeated("\u2500", 68)); break;
      case 19: EXPECT_EQ(shown, "No matching files"); break;
      case 21: EXPECT_EQ(shown, std::string(15, ' ') + "Gathering & Sorting NetMail Messages - Please Wait"); break;
      default: EXPECT_EQ(shown, "");
    }
  }
  ASSERT_EQ(coloured.size(), 25u);
  EXPECT_NE(coloured[15].find("\x1b[96mNetShip v1.56"), std::string::npos) << "light cyan";
  EXPECT_NE(coloured[17].find("\x1b[94m\u2500"), std::string::npos) << "light blue";
}
