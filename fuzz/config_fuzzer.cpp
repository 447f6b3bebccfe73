// The configuration reader over any file content: it may stop the run, but
// never crash, and the settings it leaves keep the forms their fields promise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/read_configuration.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "fuzz_scratch.h"
#include "output/screen.h"
#include "platform/process/console.h"

namespace {

// Set once by LLVMFuzzerInitialize; each input then overwrites the same file.
std::string configPath;

bool HasLowerCase(const std::string& text) { return text.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos; }

// An empty directory passes both checks, and testing for it first keeps back() off an empty
// string. "MAIL\" passes, "MAIL" and "Mail\" fail.
void CheckDirectory(const char* what, const std::string& dir) {
  if (!dir.empty() && dir.back() != '\\') FuzzFailure(std::string(what) + " does not end in a backslash: " + dir);
  if (HasLowerCase(dir)) FuzzFailure(std::string(what) + " is not upper case: " + dir);
}

// Only the ends are checked for blanks: "AREA FIX" passes, "AREAFIX " does not.
void CheckName(const char* what, const std::string& name) {
  if (HasLowerCase(name)) FuzzFailure(std::string(what) + " is not upper case: " + name);
  if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) {
    FuzzFailure(std::string(what) + " keeps blanks at an end: " + name);
  }
}

void CheckSettings() {
  CheckDirectory("outboundDir", settings.outboundDir);
  CheckDirectory("netmailDir", settings.netmailDir);
  CheckDirectory("packetsDir", settings.packetsDir);
  CheckName("areaMgrName", settings.areaMgrName);
  CheckName("fileMgrName", settings.fileMgrName);
  CheckName("logFileName", settings.logFileName);
  if (settings.packetPassword.size() > kPacketPasswordLimit) FuzzFailure("packet password longer than its field");
  // Where char is signed, a byte from 0x80 up is negative and fails the lower bound; where it is
  // unsigned, it fails the upper one. The cast makes byte 0xE9 print as 233, not -23.
  for (const char c : settings.packetPassword) {
    if (c < 0x21 || c > 0x7E) FuzzFailure("packet password holds byte " + std::to_string(static_cast<unsigned char>(c)));
  }
  const NoRouteTable& table = settings.noRoute;
  if (table.entryCount < 0 || table.entryCount > kNoRouteCapacity) FuzzFailure("NOROUTE entry count out of range");
  // A full table with no ignored lines is fine; an ignored line with room left is not.
  if (table.linesIgnored > 0 && table.entryCount != kNoRouteCapacity) FuzzFailure("NOROUTE lines ignored before the table was full");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  configPath = MakeFuzzScratchDir() + "/FUZZ.CFG";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The explicit size keeps NUL bytes in the file instead of ending it at the first one.
  WriteBytes(configPath, std::string_view(reinterpret_cast<const char*>(data), size));
  ArmErrorTrap();
  ResetScreen();
  // The settings are global, so values from the previous input would otherwise reach this one's
  // checks.
  settings = Settings{};
  try {
    ReadConfiguration(configPath);
    // Skipped when the reader throws, so half-read settings are not judged.
    CheckSettings();
  } catch (const RunStopped& stop) {
    // Before the log is open every failure ends the run this way.
    if (stop.exitCode != 255) FuzzFailure("the reader stopped the run with " + std::to_string(stop.exitCode));
  }
  settings = Settings{};
  return 0;
}
