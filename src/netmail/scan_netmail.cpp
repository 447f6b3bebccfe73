#include "netmail/scan_netmail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/leading_number.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/dispatch_message.h"
#include "netmail/packing_group.h"
#include "netmail/stored_message.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "platform/directories/arrivals.h"
#include "platform/directories/directory.h"
#include "platform/directories/dos_path.h"
#include "platform/directories/held_directories.h"
#include "platform/files/file.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"
#include "platform/process/clock.h"
#include "platform/process/stop_signals.h"

namespace {

constexpr std::size_t kMessageListSize = 1000;
constexpr std::size_t kNameFieldWidth = 12;
constexpr int kProgressCells = 80;
constexpr char kProgressCell = '\xb2';

// The message number: the part before the first "." read as a number.
std::int32_t SortKey(const std::string& field) {
  return static_cast<std::int32_t>(LeadingNumber(std::string_view(field).substr(0, field.find('.'))));
}

std::string EntryName(const std::string& field) { return field.substr(0, field.find_last_not_of(' ') + 1); }

// Mail that came into NETMAIL after the listing that would have taken it:
// a message below the last one handled, or one after the last list. A path
// unit does not start the service again for what came during its run, so
// the run itself looks for it before it ends.
struct ArrivedMail {
  platform::ArrivalWatch watch;
  std::set<std::string> names;  // on disk, not yet in a list of this run
  bool any = false;             // the watch lost count: every name may be new
  bool cameSinceListing = false;
  std::set<std::string> goneSinceListing;  // message names deleted or moved away
};

bool IsMessageName(std::string_view name) {
  return name.size() > 4 && platform::UpperCase(name.substr(name.size() - 4)) == ".MSG";
}

// What came since it was last asked, less the names of the list just taken.
void NoteArrivals(ArrivedMail& arrived, const std::vector<ListedMessage>& list) {
  const platform::Arrivals come = platform::TakeArrivals(arrived.watch);
  arrived.any |= come.lostCount;
  arrived.cameSinceListing |= come.lostCount;
  for (const std::string& name : come.names) {
    if (!IsMessageName(name)) continue;
    arrived.names.insert(name);
    arrived.cameSinceListing = true;
  }
  for (const std::string& name : come.gone) {
    if (IsMessageName(name)) arrived.goneSinceListing.insert(name);
  }
  for (const ListedMessage& entry : list) arrived.names.erase(std::string(platform::SplitHostPath(entry.hostPath).last));
}

// The entries the directory yields above the last one handled (all when
// none was), or with arrivals only the names that came, in the order it
// yields them; the run's own dot files and other names that do not fit 8.3
// are not listed.
void AnnounceScan(const std::string& pattern) {
  if (settings.debug) {
    logLine("Starting Scan of: " + pattern);
    screenLine("Starting Scan of: " + pattern);
  }
}

void AnnounceGathering() {
  screenLine("");
  screenLine(std::string(15, ' ') + "Gathering & Sorting NetMail Messages - Please Wait");
  screenLine("");
}

std::vector<ListedMessage> ListMessages(const std::optional<ListedMessage>& lastHandled,
                                        const ArrivedMail* arrivals = nullptr) {
  std::vector<ListedMessage> listed;
  const std::string pattern = settings.netmailDir + "*.msg";
  AnnounceScan(pattern);
  int code = platform::FindFirstMatch(pattern, 0);
  if (code == -1) screenLine("FileSpec$ is a nul string");
  if (code != 0) screenLine("No matching files");
  AnnounceGathering();
  std::string buffer(kNameFieldWidth, ' ');
  while (code == 0) {
    const int n = platform::FoundName(buffer.data(), buffer.size());
    if (n == -1) screenLine("filename$ shorter than 12 bytes");
    ListedMessage entry;
    entry.field = buffer.substr(0, static_cast<std::size_t>(std::max(n, 0)));
    entry.field.resize(kNameFieldWidth, ' ');
    entry.hostPath = platform::FoundHostPath();
    const bool wanted = arrivals != nullptr ? arrivals->any || arrivals->names.count(std::string(
                                                                     platform::SplitHostPath(entry.hostPath).last)) != 0
                                            : !lastHandled || ComesBefore(*lastHandled, entry);
    if (wanted) listed.push_back(std::move(entry));
    code = platform::FindNextMatch();
  }
  return listed;
}

// Reads one stored message under its lock, which it keeps until its file is
// closed: as it is left, or once disposed of as its group completes, so that
// no program that locks before it writes or packs takes it meanwhile. False
// when its header could not be read whole: nothing may then be decided about
// the message.
bool ReadMessage(StoredMessage& message, platform::OpenMode mode) {
  platform::File& file = message.file;
  // Opened once, as it stands: never through a link, never a special file.
  platform::OpenStoredHostFile(file, message.hostPath, mode);
  message.bodyRead = true;
  const std::optional<std::int64_t> length = platform::Length(file);
  // A message of unknown size is never packed: its body could be cut short.
  if (!length) message.bodyRead = false;
  if (length && *length > kMessageSizeLimit) {
    message.bodyRead = false;
    reportLine("MESSAGE BODY EXCEEDS MAXIMUM SIZE -> " + message.messagePath);
    WarningLine(message.hostPath, "Message Body Exceeds Maximum Size");
  }
  platform::LockWhole(file);
  // Header and body come in one system call, each still its own Read step.
  const bool bodyWanted = message.bodyRead && *length > static_cast<std::int64_t>(kMessageHeaderSize);
  std::string headerBytes(kMessageHeaderSize, '\0');
  std::string bodyBytes(bodyWanted ? static_cast<std::size_t>(*length) - kMessageHeaderSize : 0, '\0');
  platform::ReadAhead body;
  const std::optional<std::size_t> headerGot =
      platform::ReadWithAhead(file, headerBytes.data(), headerBytes.size(), bodyBytes.data(), bodyBytes.size(), body);
  const bool headerRead = headerGot && *headerGot == kMessageHeaderSize;
  if (headerGot && !headerRead) ErrorTrap(kInputPastEnd);
  if (headerRead) message.header = HeaderFromBytes(headerBytes);
  if (headerRead && bodyWanted) {
    const std::optional<std::size_t> bodyGot = platform::ReadAheadPart(file, body);
    // A body that failed to read is not the message: it must not be packed.
    if (!bodyGot) message.bodyRead = false;
    bodyBytes.resize(bodyGot.value_or(0));
    message.body = std::move(bodyBytes);
  }
  // The file stays open, and locked, for the dispatch; the scan closes it
  // afterwards, or its group once it is disposed of.
  return headerRead;
}

constexpr std::int64_t kStillNanoseconds = 2'000'000'000;  // two seconds without a change

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// A text that does not end with its NUL yet, in a file changed within the
// last two seconds (by the fstat of its open), is another program still
// writing it: packed now, the rest it writes would be lost with the file.
// A change time far in the future is a clock set wrong, not a writer.
bool StillBeingWritten(const StoredMessage& message) {
  if (!message.bodyRead || message.body.find('\0') != std::string::npos) return false;
  const platform::FileIdentity& opened = message.file.opened;
  const std::int64_t lastChange = std::max(Nanoseconds(opened.modified), Nanoseconds(opened.changed));
  const std::int64_t sinceChange = Nanoseconds(platform::WallClockNow()) - lastChange;
  return sinceChange < kStillNanoseconds && sinceChange > -kStillNanoseconds;
}

}  // namespace

bool ComesBefore(const ListedMessage& a, const ListedMessage& b) {
  const std::int32_t keyA = SortKey(a.field);
  const std::int32_t keyB = SortKey(b.field);
  return keyA != keyB ? keyA < keyB : a.hostPath < b.hostPath;
}

namespace {

// An entry's message number and its place in the list, so that the list is
// ordered by moving small records and each number is read once.
struct Keyed {
  std::int32_t key;
  std::size_t at;
};

std::vector<Keyed> KeyedEntries(const std::vector<ListedMessage>& list) {
  std::vector<Keyed> order;
  order.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) order.push_back({SortKey(list[i].field), i});
  return order;
}

// The entries of list in the order given, moved out of it.
std::vector<ListedMessage> InOrder(std::vector<ListedMessage>& list, const std::vector<Keyed>& order) {
  std::vector<ListedMessage> ordered;
  ordered.reserve(order.size());
  for (const Keyed& k : order) ordered.push_back(std::move(list[k.at]));
  return ordered;
}

}  // namespace

std::size_t KeepLowestMessages(std::vector<ListedMessage>& listed, std::vector<ListedMessage>* rest) {
  if (rest != nullptr) rest->clear();
  if (listed.size() <= kMessageListSize) return 0;
  std::vector<Keyed> order = KeyedEntries(listed);
  const auto lower = [&](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : listed[a.at].hostPath < listed[b.at].hostPath;
  };
  std::nth_element(order.begin(), order.begin() + kMessageListSize, order.end(), lower);
  std::vector<bool> lowest(listed.size(), false);
  for (std::size_t i = 0; i < kMessageListSize; ++i) lowest[order[i].at] = true;
  // Both parts in the order the directory yielded them, the rest moved up
  // in place.
  std::vector<ListedMessage> kept;
  kept.reserve(kMessageListSize);
  std::size_t restEnd = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (lowest[i]) {
      kept.push_back(std::move(listed[i]));
    } else if (rest != nullptr) {
      if (restEnd != i) listed[restEnd] = std::move(listed[i]);
      ++restEnd;
    }
  }
  const std::size_t left = listed.size() - kept.size();
  if (rest != nullptr) {
    listed.resize(restEnd);
    *rest = std::move(listed);
  }
  listed = std::move(kept);
  return left;
}

// The order a bubble sort of full passes leaves, without its count^2
// comparisons.
void OrderMessageList(std::vector<ListedMessage>& list) {
  std::vector<Keyed> order = KeyedEntries(list);
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  list = InOrder(list, order);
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

namespace {

// What the scan does with the messages it reads: a run opens them for
// reading and writing and dispatches them; a dry run opens them for reading
// alone and judges them. left hears of each message nothing is decided on.
// A run notes what arrives meanwhile; a dry run judges the directory as it
// was listed.
struct MessageWay {
  platform::OpenMode mode;
  const std::function<MailDone(StoredMessage&)>& handle;
  const std::function<void(const StoredMessage&, MessageLeft)>& left;
  ArrivedMail* arrived = nullptr;
};

// What a listing held above its list, kept small: each entry's host path
// holds its name only, the directory they share is kept once.
struct ListingRest {
  std::string directory;  // up to the names, the slash included
  std::vector<ListedMessage> entries;
};

void KeepAsRest(ListingRest& rest) {
  if (rest.entries.empty()) return;
  const std::string& first = rest.entries.front().hostPath;
  rest.directory = first.substr(0, first.size() - platform::SplitHostPath(first).last.size());
  for (ListedMessage& entry : rest.entries) {
    if (entry.hostPath.compare(0, rest.directory.size(), rest.directory) == 0) {
      entry.hostPath = entry.hostPath.substr(rest.directory.size());
    }
  }
  rest.entries.shrink_to_fit();
}

std::vector<ListedMessage> TakeRest(ListingRest& rest) {
  std::vector<ListedMessage> entries = std::move(rest.entries);
  for (ListedMessage& entry : entries) {
    if (entry.hostPath.find('/') == std::string::npos) entry.hostPath.insert(0, rest.directory);
  }
  return entries;
}

// One list: at most 1000 messages above the last one handled (or of those
// that arrived, with onlyArrived), ordered and handled one after the other.
// Returns how many were left for the next list.
// beyond: what the last listing held above its list, taken as the next
// listing while the watch saw no mail come since (the run's own deletes and
// marks change nothing in it), so that a directory of many thousands of
// messages is read once and not once every thousand.
std::size_t HandleMessageList(std::optional<ListedMessage>& lastHandled, MailDone& done, const MessageWay& way,
                              bool onlyArrived = false, ListingRest* beyond = nullptr) {
  std::vector<ListedMessage> list;
  if (way.arrived != nullptr) NoteArrivals(*way.arrived, {});
  if (beyond != nullptr && way.arrived != nullptr && way.arrived->watch.fd >= 0 &&
      !way.arrived->cameSinceListing) {
    // What another program took away meanwhile a fresh listing would not
    // hold either; the run's own deletes were all of names below these.
    list = TakeRest(*beyond);
    std::erase_if(list, [&](const ListedMessage& entry) {
      return way.arrived->goneSinceListing.count(std::string(platform::SplitHostPath(entry.hostPath).last)) != 0;
    });
    // Said as a fresh listing says it.
    if (!list.empty()) {
      AnnounceScan(settings.netmailDir + "*.msg");
      AnnounceGathering();
    }
  }
  if (list.empty()) {
    list = ListMessages(lastHandled, onlyArrived ? way.arrived : nullptr);
    if (way.arrived != nullptr) way.arrived->cameSinceListing = false;
  }
  if (way.arrived != nullptr) way.arrived->goneSinceListing.clear();
  if (onlyArrived) {
    // Names that came and went again, or fit no listing, are no mail; those
    // beyond this list wait for the next.
    way.arrived->names.clear();
    way.arrived->any = false;
    for (const ListedMessage& entry : list) {
      way.arrived->names.insert(std::string(platform::SplitHostPath(entry.hostPath).last));
    }
  }
  const std::size_t left = KeepLowestMessages(list, beyond != nullptr ? &beyond->entries : nullptr);
  if (beyond != nullptr) KeepAsRest(*beyond);
  if (way.arrived != nullptr) NoteArrivals(*way.arrived, list);
  if (settings.debug) {
    for (const ListedMessage& entry : list) reportLine(EntryName(entry.field));
    reportLine("Found " + ReportForm(static_cast<long>(list.size())) + " matches.");
  }
  OrderMessageList(list);
  DrawSortProgress(list.size());
  for (const ListedMessage& entry : list) {
    if (!lastHandled || ComesBefore(*lastHandled, entry)) lastHandled = entry;
  }

  for (const ListedMessage& entry : list) {
    // A stop is looked at only here: the message in hand is always finished.
    if (platform::StopSignal() != 0) break;
    StoredMessage message;  // fresh for each file: no value survives from the one before
    message.entryName = EntryName(entry.field);
    message.messagePath = settings.netmailDir + message.entryName;
    message.hostPath = entry.hostPath;
    if (!ReadMessage(message, way.mode)) {
      platform::Close(message.file);
      way.left(message, MessageLeft::Unreadable);
      continue;
    }
    reportLine("Examaning Message -> ", message.messagePath);
    // Nothing is decided on a message that goes on: it waits whole.
    if (StillBeingWritten(message)) {
      platform::Close(message.file);
      way.left(message, MessageLeft::StillBeingWritten);
      continue;
    }
    const MailDone one = way.handle(message);
    done.packetWritten |= one.packetWritten;
    done.bundleMoved |= one.bundleMoved;
    runTally.packets += one.packetWritten ? 1 : 0;
    runTally.bundles += one.bundleMoved ? 1 : 0;
    // The run stops here; the message closes as it leaves.
    if (one.stoppedAtExistingTarget) {
      done.stoppedAtExistingTarget = true;
      return left;
    }
    platform::Close(message.file);
  }
  return left;
}

// Every list of the directory, one after the other, until a stop or a
// bundle's existing target.
void HandleEveryList(MailDone& done, const MessageWay& way) {
  std::optional<ListedMessage> lastHandled;
  ListingRest beyond;
  while (platform::StopSignal() == 0 && HandleMessageList(lastHandled, done, way, false, &beyond) > 0 &&
         !done.stoppedAtExistingTarget) {
  }
}

void ReportLeft(const StoredMessage& message, MessageLeft why) {
  switch (why) {
    case MessageLeft::Unreadable: reportLine("Skipping Unreadable Message -> ", message.messagePath); break;
    case MessageLeft::StillBeingWritten:
      reportLine("Message Still Being Written, Left For a Later Run -> ", message.messagePath);
      WarningLine(message.hostPath, "Message Still Being Written, Left For a Later Run");
      break;
  }
}

}  // namespace

void JudgeNetmail(const std::function<MailDone(StoredMessage&)>& judge,
                  const std::function<void(const StoredMessage&, MessageLeft)>& left, MailDone& done) {
  HandleEveryList(done, {platform::OpenMode::ReadOnly, judge, left});
}

MailDone ScanNetmail() {
  MailDone done;
  // Every message is handled in one run, in lists of at most 1000: each
  // further list is a fresh listing, so messages that arrived meanwhile
  // with higher numbers are handled too.
  const std::function<MailDone(StoredMessage&)> dispatch = DispatchMessage;
  const std::function<void(const StoredMessage&, MessageLeft)> left = ReportLeft;
  // A stop, by a signal or at a bundle's target, completes the group first.
  StartPackingGroups();
  ArrivedMail arrived;
  arrived.watch = platform::WatchArrivals(platform::HostDirectoryOf(platform::HostPathAsWritten(settings.netmailDir + "*.MSG")));
  const MessageWay way{platform::OpenMode::ReadWrite, dispatch, left, &arrived};
  HandleEveryList(done, way);
  // What arrived meanwhile is looked at once the groups before it are done,
  // until nothing more has come.
  for (;;) {
    done.packetWritten |= StopPackingGroups();
    if (platform::StopSignal() != 0 || done.stoppedAtExistingTarget) break;
    NoteArrivals(arrived, {});
    if (arrived.names.empty() && !arrived.any) break;
    StartPackingGroups();
    std::optional<ListedMessage> none;
    HandleMessageList(none, done, way, true);
  }
  platform::StopWatchingArrivals(arrived.watch);
  return done;
}
