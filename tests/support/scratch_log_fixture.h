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
#include "platform/failure_report.h"
#include "platform/process/console.h"
#include "run/run_state.h"
#include "support/test_support.h"

// Every failure a routine reports, recorded on its way to the error trap.
inline std::vector<int> recordedCodes;
inline void RecordThenTrap(ErrorCode code) {
  recordedCodes.push_back(code);
  ErrorTrap(code);
}

class ScratchLogTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetConsoleKind(platform::ConsoleKind::Silent);
    ResetRunState();
    recordedCodes.clear();
    platform::InstallFailureHandler(RecordThenTrap);
    ASSERT_TRUE(OpenLogChannel(logDir.pathOf("T.LOG")));
  }
  void TearDown() override {
    CloseLogChannel();
    ArmErrorTrap();
    settings = Settings{};
  }

  std::vector<std::string> Log() const { return CrLfLines(logDir.read("T.LOG")); }

  // The codes of the failures reported, in order.
  std::vector<int> ReportedCodes() const { return recordedCodes; }

  ScratchDir logDir;
};
