// In-process tests of routines that report: a silent console, a fresh
// screen model and error trap, default settings, and the log opened in a
// scratch directory so the test can read what was reported.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "errors/error_trap.h"
#include "output/log_channel.h"
#include "output/screen.h"
#include "platform/process/console.h"
#include "run/run_state.h"
#include "support/test_support.h"

class ScratchLogTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetConsoleKind(platform::ConsoleKind::Silent);
    ResetRunState();
    ASSERT_TRUE(OpenLogChannel(logDir.pathOf("T.LOG")));
  }
  void TearDown() override {
    CloseLogChannel();
    settings = Settings{};
  }

  std::vector<std::string> Log() const { return CrLfLines(logDir.read("T.LOG")); }

  // The codes of the error reports in the log, in order.
  std::vector<int> ReportedCodes() const {
    std::vector<int> codes;
    const std::string head = "Error Detected = ";
    for (const auto& line : Log()) {
      if (line.rfind(head, 0) == 0) codes.push_back(std::stoi(line.substr(head.size())));
    }
    return codes;
  }

  ScratchDir logDir;
};
