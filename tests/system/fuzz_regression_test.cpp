// Inputs the fuzz targets found faults with, replayed through the same
// entry points. The sanitizer build of the tests shows the faults themselves.
#include <gtest/gtest.h>

#include <string>

#include "config/read_configuration.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "output/screen.h"
#include "platform/process/console.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

// As the configuration target runs one input: the exit code the reader ends
// the run with, or -1 when it reads to the end.
int ReplayConfiguration(const std::string& bytes) {
  ScratchDir dir;
  dir.write("FUZZ.CFG", bytes);
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  ResetRunState();
  try {
    ReadConfiguration(dir.pathOf("FUZZ.CFG"));
  } catch (const RunStopped& stop) {
    return stop.exitCode;
  }
  return -1;
}

}  // namespace

// A run of 19 or more digits overflowed the 64-bit reading of a number,
// which could wrap it back into range (the first case read as net 20); it
// is an overflow (6) like any number past 16 bits.
TEST(FuzzRegression, LongDigitRunsAreOutOfRange) {
  const std::string cases[] = {
      "NET: 92233720368547758100\r\n",
      "DEST: 2:9223372036854775808/1\r\n",
      // The input as the fuzzer found it.
      std::string("m\206 :\004\013\000\000\000N\r\nDEST: 249/1\nD\r\nDEST: 000/1\nDEST: 050/10\377NED\00068\n"
                  "NNOROUTE:\n2:9666666666666660012919400065614042_45-50o/3\nmA\332",
                  118),
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(ReplayConfiguration(input), 255);
    EXPECT_EQ(RowText(4).substr(0, 30), "Error Detected =  6  in Main M");
  }
  settings = Settings{};
}
