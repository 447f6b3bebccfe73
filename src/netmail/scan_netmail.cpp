#include "netmail/scan_netmail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/leading_number.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/dispatch_message.h"
#include "netmail/stored_message.h"
#include "output/output.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace {

constexpr std::size_t kMessageListSize = 1000;
constexpr std::size_t kNameFieldWidth = 12;
constexpr int kProgressCells = 80;
constexpr char kProgressCell = '\xb2';
constexpr ErrorCode kInputPastEnd = 62;

// The message number: the part before the first "." read as a number.
std::int32_t SortKey(const std::string& field) {
  return static_cast<std::int32_t>(LeadingNumber(std::string_view(field).substr(0, field.find('.'))));
}

std::string EntryName(const std::string& field) { return field.substr(0, field.find_last_not_of(' ') + 1); }

void WriteRunHead() {
  logLine(std::string(25, ' ') + platform::SystemDateText() + " <*> " + platform::SystemTimeText());
  if (!settings.deleteProcessed) logLine(std::string(15, ' ') + "Messages Will Not Be Deleted During This Run");
  logLine(std::string(76, '='));
}

// Every name the directory yields, in the order it yields them, as 12-character
// fields.
std::vector<std::string> ListMessages() {
  std::vector<std::string> names;
  const std::string pattern = settings.netmailDir + "*.msg";
  if (settings.debug) {
    logLine("Starting Scan of: " + pattern);
    screenLine("Starting Scan of: " + pattern);
  }
  int code = platform::FindFirstMatch(pattern, 0);
  if (code == -1) screenLine("FileSpec$ is a nul string");
  if (code != 0) screenLine("No matching files");
  screenLine("");
  screenLine(std::string(15, ' ') + "Gathering & Sorting NetMail Messages - Please Wait");
  screenLine("");
  std::string buffer(kNameFieldWidth, ' ');
  while (code == 0) {
    const int n = platform::FoundName(buffer.data(), buffer.size());
    if (n == -1) screenLine("filename$ shorter than 12 bytes");
    const std::string name = buffer.substr(0, static_cast<std::size_t>(std::max(n, 0)));
    if (settings.debug) reportLine(name);
    std::string field = name;
    field.resize(kNameFieldWidth, ' ');
    names.push_back(std::move(field));
    code = platform::FindNextMatch();
  }
  return names;
}

// Reads one stored message under its lock. False when its header could not
// be read whole: nothing may then be decided about the message.
bool ReadMessage(StoredMessage& message) {
  platform::File file;
  platform::Open(file, message.messagePath, platform::OpenMode::ReadWrite);
  message.bodyRead = true;
  const std::optional<std::int64_t> length = platform::Length(file);
  // A message of unknown size is never packed: its body could be cut short.
  if (!length) message.bodyRead = false;
  if (length && *length > kMessageSizeLimit) {
    message.bodyRead = false;
    reportLine("MESSAGE BODY EXCEEDS MAXIMUM SIZE -> " + message.messagePath);
  }
  platform::LockWhole(file);
  std::string headerBytes(kMessageHeaderSize, '\0');
  const std::optional<std::size_t> headerGot = platform::Read(file, headerBytes.data(), headerBytes.size());
  const bool headerRead = headerGot && *headerGot == kMessageHeaderSize;
  if (headerGot && !headerRead) ErrorTrap(kInputPastEnd);
  if (headerRead) message.header = HeaderFromBytes(headerBytes);
  if (headerRead && message.bodyRead && *length > static_cast<std::int64_t>(kMessageHeaderSize)) {
    message.body.resize(static_cast<std::size_t>(*length) - kMessageHeaderSize);
    const std::optional<std::size_t> bodyGot = platform::Read(file, message.body.data(), message.body.size());
    // A body that failed to read is not the message: it must not be packed.
    if (!bodyGot) message.bodyRead = false;
    message.body.resize(bodyGot.value_or(0));
  }
  platform::UnlockWhole(file);
  platform::Close(file);
  return headerRead;
}

}  // namespace

// The order a bubble sort of full passes leaves, without its count^2
// comparisons.
std::size_t OrderMessageList(std::vector<std::string>& fields) {
  struct Keyed {
    std::int32_t key;
    std::size_t at;
  };
  std::vector<Keyed> order;
  order.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) order.push_back({SortKey(fields[i]), i});
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  const std::size_t kept = std::min(order.size(), kMessageListSize);
  std::vector<std::string> sorted;
  sorted.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) sorted.push_back(std::move(fields[order[i].at]));
  const std::size_t left = fields.size() - kept;
  fields = std::move(sorted);
  return left;
}

void DrawSortProgress(std::size_t count) {
  for (std::size_t pass = 1; pass <= count; ++pass) {
    moveCursor(25, 1);
    setColors(12, 0);
    screenText(std::string(static_cast<std::size_t>(ProgressCells(pass, count)), kProgressCell));
  }
  moveCursor(25, 1);
  setColors(7, 0);
  screenLine(std::string(kProgressCells, ' '));
}

int ProgressCells(std::size_t pass, std::size_t count) {
  const float fraction = static_cast<float>(pass) / static_cast<float>(count);
  const double percent = std::nearbyint(fraction * 100.0);
  return static_cast<int>(std::nearbyint(percent / 1.25));
}

void ScanNetmail() {
  WriteRunHead();
  if (settings.noRoute.linesIgnored > 0) {
    reportLine("NOROUTE Table Full -" + ReportForm(settings.noRoute.linesIgnored) + " Lines Beyond 100 Ignored");
  }
  std::vector<std::string> names = ListMessages();
  const std::size_t left = OrderMessageList(names);
  if (settings.debug) reportLine("Found " + ReportForm(static_cast<long>(names.size())) + " matches.");
  if (left > 0) reportLine("Message List Full -" + ReportForm(static_cast<long>(left)) + " Messages Left For A Later Run");
  DrawSortProgress(names.size());

  for (const std::string& field : names) {
    StoredMessage message;  // fresh for each file: no value survives from the one before
    message.entryName = EntryName(field);
    message.messagePath = settings.netmailDir + message.entryName;
    if (!ReadMessage(message)) {
      reportLine("Skipping Unreadable Message -> " + message.messagePath);
      continue;
    }
    reportLine("Examaning Message -> " + message.messagePath);
    DispatchMessage(message);
  }
}
