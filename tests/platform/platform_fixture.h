// The platform layer's tests on real files: failures go to a handler that
// records which codes they carried, in place of the error trap.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "outbound/own_names.h"
#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/fault_seam.h"
#include "platform/files/file.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"
#include "platform/directories/held_directories.h"
#include "platform/files/mailer_files.h"
#include "platform/files/working_name.h"
#include "support/scratch_log_fixture.h"

inline std::vector<int> collectedCodes;
inline void CollectCode(ErrorCode code) { collectedCodes.push_back(code); }

// The platform's failures go to a handler that records which codes they
// carried, in place of the error trap.
class PlatformTest : public ScratchLogTest {
 protected:
  void SetUp() override {
    ScratchLogTest::SetUp();
    collectedCodes.clear();
    platform::InstallFailureHandler(CollectCode);
  }
  void TearDown() override {
    ArmErrorTrap();
    ScratchLogTest::TearDown();
    platform::ClearFaults();
  }

  // The codes of the reports made since the last call.
  std::vector<int> TakeReportedCodes() { return std::exchange(collectedCodes, {}); }

  ScratchDir dir;
};

inline std::string Dos(const std::string& hostPath) {
  std::string path = hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}
