// What a scan of the NetMail directory costs: listing, ordering and reading
// the stored messages, and the ordering on its own.
//
//   cmake -S . -B build-bench -DNETSHIP_BENCHMARKS=ON && cmake --build build-bench
//   build-bench/bench/netship_bench
//
// The messages are addressed to the uplink's sysop, so the dispatch reports
// them and leaves them in place: every iteration scans the same directory.
// The files stay in the page cache after the first pass.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/scan_netmail.h"
#include "output/log_channel.h"
#include "output/screen.h"
#include "platform/process/console.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderSize = 190;

void PutWord(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xff);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// A stored message to the uplink's sysop with a body of about 1 KB.
std::string MessageBytes() {
  std::string bytes(kHeaderSize, '\0');
  const auto put = [&](std::size_t offset, const std::string& text) { bytes.replace(offset, text.size(), text); };
  put(0, "Sysop");
  put(36, "Sysop");
  put(72, "Weekly report");
  put(144, "15 Jan 26  10:20:30");
  PutWord(bytes, 168, 1);    // origNode
  PutWord(bytes, 172, 250);  // origNet
  PutWord(bytes, 174, 250);  // destNet
  for (int line = 0; line < 16; ++line) bytes += "Sixty-odd characters of message text, as netmail lines run.\r";
  return bytes + '\0';
}

// A scratch NetMail directory of the given number of messages, numbered
// 1 to count and written in a shuffled order.
class ScanDirectory {
 public:
  explicit ScanDirectory(int count) {
    std::string pattern = (fs::temp_directory_path() / "netship-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "NETMAIL");
    std::vector<int> numbers(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) numbers[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(1));
    const std::string message = MessageBytes();
    for (int number : numbers) {
      std::ofstream(root_ / "NETMAIL" / (std::to_string(number) + ".MSG"), std::ios::binary) << message;
    }
  }
  ~ScanDirectory() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string netmailDir() const { return (root_ / "NETMAIL").string() + "\\"; }

 private:
  fs::path root_;
};

void PrepareRun(const ScanDirectory& directory) {
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  ResetScreen();
  ArmErrorTrap();
  settings = Settings{};
  settings.netmailDir = directory.netmailDir();
  settings.destNet = 250;
  settings.destNode = 0;
  settings.areaMgrName = "AREAFIX";
  settings.fileMgrName = "FILEFIX";
  // Every log line is still written, to a file that keeps nothing.
  OpenLogChannel("/dev/null");
}

// Listing, ordering and reading all messages of a directory, in lists of
// at most 1000.
void BM_Scan(benchmark::State& state) {
  const ScanDirectory directory(static_cast<int>(state.range(0)));
  PrepareRun(directory);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ScanNetmail());
  }
  CloseLogChannel();
  state.counters["read"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Scan)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

std::vector<ListedMessage> ShuffledEntries(std::size_t count) {
  std::vector<ListedMessage> entries;
  for (std::size_t i = 1; i <= count; ++i) {
    ListedMessage entry;
    entry.field = std::to_string(i) + ".MSG";
    entry.hostPath = "NETMAIL/" + entry.field;
    entry.field.resize(12, ' ');
    entries.push_back(entry);
  }
  std::shuffle(entries.begin(), entries.end(), std::mt19937(1));
  return entries;
}

// The ordering alone: the 1000 lowest kept, then the stable sort of the
// list by message number.
void BM_OrderMessageList(benchmark::State& state) {
  const std::vector<ListedMessage> listed = ShuffledEntries(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<ListedMessage> list = listed;
    benchmark::DoNotOptimize(KeepLowestMessages(list));
    OrderMessageList(list);
  }
}
BENCHMARK(BM_OrderMessageList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The bar of every sorting pass, drawn into the screen model.
void BM_SortProgress(benchmark::State& state) {
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  ResetScreen();
  for (auto _ : state) DrawSortProgress(static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_SortProgress)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
