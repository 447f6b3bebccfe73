#include "packet/packet_name.h"

#include <string>

#include "config/settings.h"
#include "output/output.h"
#include "platform/dos_path.h"

std::string packetName;

namespace {

int namesHandedOut = 0;
bool runOutSaid = false;

}  // namespace

void SeedPacketName(SecondsSince1980 startTime) {
  namesHandedOut = 0;
  runOutSaid = false;
  std::string digits = std::to_string(startTime);
  if (digits.size() > 6) digits = digits.substr(digits.size() - 6);
  // One digit alone would leave no room for the counter: "NS5." + "0001".
  if (digits.size() < 2) digits.insert(0, "0");
  packetName = "NS" + digits + ".PKT";
}

bool NextPacketName() {
  if (namesHandedOut == kPacketNamesPerRun) {
    if (!runOutSaid) reportLine("All Packet Names of This Run Tried - Messages Left Wait For A Later Run");
    runOutSaid = true;
    return false;
  }
  ++namesHandedOut;
  int counter = 0;
  for (size_t i = 4; i < 8 && i < packetName.size() && packetName[i] >= '0' && packetName[i] <= '9'; ++i) {
    counter = counter * 10 + (packetName[i] - '0');
  }
  // After 9999 the counter starts again at 0000; a name still taken is skipped by the writer.
  counter = (counter + 1) % 10000;
  std::string digits = std::to_string(counter);
  digits.insert(0, 4 - digits.size(), '0');
  packetName = platform::UpperCase(packetName.substr(0, 4) + digits + ".PKT");
  reportLine("New PKT Filename is -> " + settings.outboundDir + packetName);
  return true;
}
