#include "packet/packet_name.h"

#include <optional>
#include <string>

#include "config/settings.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "platform/ascii.h"
#include "platform/directories/dos_path.h"

std::string packetName;

namespace {

constexpr int kCounters = 10000;
constexpr int kLeads = 100;

// The run's sequence beside packetName: how many names it handed out,
// how many counters under the leading digits it is at it went past (tried,
// or passed over as given), what tells it the names given already, and
// whether it said it ran out.
struct PacketSequence {
  int handedOut = 0;
  int passedUnderLead = 0;
  GivenNames given = nullptr;
  bool runOutSaid = false;
};
PacketSequence sequence;

struct FreeCounter {
  int counter;
  int passed;  // counters gone past to reach it, itself included
};

// The first free counter from counter on under the two leading digits,
// within the next budget counters; nullopt when the day gave every one.
std::optional<FreeCounter> FindFreeCounter(int lead, int counter, int budget) {
  for (int passed = 0; passed < budget;) {
    const std::optional<std::int32_t> last =
        sequence.given != nullptr ? sequence.given(lead * kCounters + counter) : std::nullopt;
    if (!last) return FreeCounter{counter, passed + 1};
    passed += *last % kCounters - counter + 1;
    counter = (*last % kCounters + 1) % kCounters;
  }
  return std::nullopt;
}

std::string Digits(int value, std::size_t width) {
  std::string digits = std::to_string(value);
  digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

void ForgetPacketNames() {
  packetName.clear();
  sequence = PacketSequence{};
}

void SeedPacketName(SecondsSince1980 startTime, GivenNames given) {
  sequence = PacketSequence{.given = given};
  std::string digits = std::to_string(startTime);
  if (digits.size() > 6) digits = digits.substr(digits.size() - 6);
  // One digit alone would leave no room for the counter: "NS5." + "0001".
  if (digits.size() < 2) digits.insert(0, "0");
  packetName = "NS" + digits + ".PKT";
}

bool NextPacketName() {
  if (sequence.handedOut == kPacketNamesPerRun) {
    if (!sequence.runOutSaid) {
      const std::string line = "All Packet Names of This Run Tried - Messages Left Wait For A Later Run";
      reportLine(line);
      WarningLine({}, line);
    }
    sequence.runOutSaid = true;
    return false;
  }
  ++sequence.handedOut;
  int counter = 0;
  for (size_t i = 4; i < 8 && i < packetName.size() && platform::IsDigit(packetName[i]); ++i) {
    counter = counter * 10 + (packetName[i] - '0');
  }
  // After 9999 the counter starts again at 0000; a name still taken is skipped by the writer.
  counter = (counter + 1) % kCounters;
  std::string head = platform::UpperCase(packetName.substr(0, 4));
  if (head.size() == 4 && platform::IsDigit(head[2]) && platform::IsDigit(head[3])) {
    // Once every counter under the leading digits was tried or given within
    // the day, the sequence goes on under the next ones: the names keep
    // their form, and a run has every six-digit name once.
    int lead = (head[2] - '0') * 10 + (head[3] - '0');
    std::optional<FreeCounter> free = FindFreeCounter(lead, counter, kCounters - sequence.passedUnderLead);
    for (int leads = 1; !free && leads < kLeads; ++leads) {
      lead = (lead + 1) % kLeads;
      sequence.passedUnderLead = 0;
      free = FindFreeCounter(lead, counter, kCounters);
    }
    // Every name tried or given within the day: none is given again.
    if (!free) {
      sequence.handedOut = kPacketNamesPerRun;
      return NextPacketName();
    }
    sequence.passedUnderLead += free->passed;
    counter = free->counter;
    head = "NS" + Digits(lead, 2);
  }
  packetName = head + Digits(counter, 4) + ".PKT";
  reportLine("New PKT Filename is -> " + settings.outboundDir + packetName);
  return true;
}

std::int32_t PacketNameNumber() {
  if (packetName.size() != 12 || packetName.compare(0, 2, "NS") != 0 || packetName.compare(8, 4, ".PKT") != 0) {
    return -1;
  }
  std::int32_t number = 0;
  for (std::size_t i = 2; i < 8; ++i) {
    if (!platform::IsDigit(packetName[i])) return -1;
    number = number * 10 + (packetName[i] - '0');
  }
  return number;
}
