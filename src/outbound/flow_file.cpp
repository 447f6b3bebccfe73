#include "outbound/flow_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "output/operator_lines.h"
#include "output/output.h"
#include "platform/ascii.h"
#include "platform/process/clock.h"
#include "platform/directories/dos_path.h"
#include "platform/fault_seam.h"
#include "platform/files/file.h"
#include "platform/files/file_io.h"
#include "platform/files/mailer_files.h"
#include "platform/process/own_process.h"
#include "platform/process/stop_signals.h"
#include "platform/files/working_name.h"
#include "outbound/outbound.h"
#include "outbound/own_names.h"

// How long a busy flag that the mailer holds is waited for: tries, pauses
// between them. About 10 seconds; then the files stay unlisted, safe in
// outbound, and the next run lists them. Once a wait has run out, later
// files of the run are tried once each; a stop signal ends a wait at once.
constexpr long kBusyFlagTries = 41;
constexpr long kBusyFlagPauseMilliseconds = 250;

namespace {

// A flow file beyond this is not ours to parse: its files stay unlisted.
constexpr std::int64_t kFlowFileLimit = 4 << 20;
// What our own busy flag holds, so that one left by a killed run can be told
// from the mailer's and removed by the next run.
constexpr std::string_view kFlagMark = "netship ";

// A line break in a path would let a name forge a line of its own.
bool HoldsControlByte(std::string_view path) {
  for (const char c : path) {
    if (platform::IsControlByte(c)) return true;
  }
  return false;
}

// A line that still has the mailer send the file; "~" and "!" mark lines
// already sent, which a new file of the same name does not count as.
bool StillListed(std::string_view line, std::string_view path) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '~' || line.front() == '!') return false;
  if (std::string_view("^#-@").find(line.front()) != std::string_view::npos) line.remove_prefix(1);
  return line == path;
}

bool ListedIn(std::string_view content, std::string_view path) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    if (StillListed(content.substr(start, end - start), path)) return true;
    start = end + 1;
  }
  return false;
}

// A flag of ours is held only for the moment of one append. So one found
// while we hold the run lock is stale when its run is gone, or, whoever has
// its process id now (ids are reused, after a reboot above all), once it is
// older than that moment could ever last. So is a flag that old without any
// text (empty, or NULs where a file system lost the bytes): the mailer
// writes its process id into a flag as it makes it, and ours is renamed
// into place with its text unflushed (a flush would cost every append for
// a flag held a moment), so a power cut may keep its name and lose its
// text; no run could ever take it for its own again, and every later one
// would wait for it. Such a flag, if it were the mailer's, outlived the
// mailer with the cut. Another program's flag that names its holder is
// never judged: it is waited for.
constexpr std::int64_t kOwnFlagLifeSeconds = 60;

std::optional<platform::FileIdentity> StaleFlagOfOurs(const std::string& busyFlag) {
  const std::optional<platform::PeekedFile> flag = platform::PeekHostFile(busyFlag, 64);
  if (!flag) return std::nullopt;
  const bool outlived = platform::WallClockNow().tv_sec - flag->identity.modified.tv_sec > kOwnFlagLifeSeconds;
  if (flag->bytes.find_first_not_of('\0') == std::string::npos) {
    return outlived ? std::optional(flag->identity) : std::nullopt;
  }
  if (flag->bytes.compare(0, kFlagMark.size(), kFlagMark) != 0) return std::nullopt;
  const long pid = std::strtol(flag->bytes.c_str() + kFlagMark.size(), nullptr, 10);
  const bool runGone = pid != platform::OwnProcessId() && platform::ProcessGone(pid);
  if (!runGone && !outlived) return std::nullopt;
  return flag->identity;
}

enum class Flag { Taken, Busy, Failed };

// The flag is written under a working name and then given its name, never
// over a name that is taken: it is taken exclusively, and it never stands
// there without the id of its holder.
Flag TakeBusyFlag(const std::string& busyFlag, platform::File& flag) {
  if (platform::CreateUnderWorkingName(flag, busyFlag) != platform::CreateResult::Created) return Flag::Failed;
  if (!platform::Write(flag, std::string(kFlagMark) + std::to_string(platform::OwnProcessId()) + "\n")) {
    return Flag::Failed;
  }
  const long triesAllowed = MailerWaitRanOut() ? 1 : platform::WaitAsSet(platform::Wait::BusyFlagTries, kBusyFlagTries);
  for (long tries = 1;; ++tries) {
    switch (platform::GiveFinalName(flag, busyFlag)) {
      case platform::CreateResult::Created: return Flag::Taken;
      case platform::CreateResult::Failed: return Flag::Failed;
      case platform::CreateResult::NameTaken: break;
    }
    if (tries >= triesAllowed) {
      NoteMailerWaitRanOut();
      return Flag::Busy;
    }
    if (const auto stale = StaleFlagOfOurs(busyFlag)) {
      platform::DeletePeekedFile(busyFlag, *stale);
      continue;
    }
    // A stop ends the wait at once: the files stay unlisted for the next run.
    platform::PauseUnlessStopped(std::chrono::milliseconds(
        platform::WaitAsSet(platform::Wait::BusyFlagPauseMilliseconds, kBusyFlagPauseMilliseconds)));
    if (platform::StopSignal() != 0) return Flag::Busy;
  }
}

// A file to list: the path its line names, and the file the run wrote,
// which that path must still lead to when the line is written; index: its
// place among the files the caller gave.
struct FileToList {
  std::string path;
  platform::FileIdentity file;
  std::size_t index = 0;
  std::string name;  // in OUTBOUND
};

std::vector<std::string> NamesOf(const std::vector<FileToList>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

void ReportEach(const std::vector<FileToList>& files, const std::string& text, const BeforeLinesOf& beforeLinesOf) {
  for (const auto& file : files) {
    if (beforeLinesOf) beforeLinesOf(file.index);
    reportLine(text + file.path);
  }
}

// Files not listed: safe in outbound, listed by a later run. A busy mailer
// is its normal work, the others are failures. Returns none listed.
std::vector<std::string> NotListed(const std::vector<FileToList>& files, bool busy,
                                   const BeforeLinesOf& beforeLinesOf) {
  ReportEach(files, busy ? "Mailer Busy, Not Listed -> " : "Not Listed -> ", beforeLinesOf);
  for (const auto& file : files) {
    if (beforeLinesOf) beforeLinesOf(file.index);
    if (busy) {
      HeldByOthersLine(file.path, "Mailer Busy, Not Listed");
    } else {
      FailureLine(file.path, "Not Listed");
    }
  }
  return {};
}

// Reads the flow file of the flavour and appends, in one write, a line for
// each file that neither it nor the uplink's flow files of the other
// flavours list yet; files keeps those appended. One whose path now leads
// elsewhere (its directory renamed away and replaced, a link put in its
// place) goes to misplaced instead: its line would have the mailer send
// and delete another file. False after a failure.
bool AppendLines(const UplinkFlowFiles& flow, Flavour flavour, std::vector<FileToList>& files,
                 std::vector<FileToList>& misplaced) {
  const std::string& flowFile = flow.flowFiles[FlavourIndex(flavour)];
  for (const FlavourRow& other : kFlavours) {
    if (other.flavour == flavour || files.empty()) continue;
    // A flow file of another flavour that is missing or unreadable lists nothing.
    const std::optional<platform::PeekedFile> listing = platform::PeekHostFile(flow.flowFiles[FlavourIndex(other.flavour)],
                                                                               kFlowFileLimit);
    if (listing) std::erase_if(files, [&](const FileToList& listed) { return ListedIn(listing->bytes, listed.path); });
  }
  // Listed already elsewhere: no flow file is made for nothing.
  if (files.empty()) return true;
  platform::File file;
  if (!platform::OpenHostFileForAppend(file, flowFile)) return false;
  const std::optional<std::int64_t> length = platform::Length(file);
  if (!length || *length > kFlowFileLimit) {
    if (length) reportLine("Flow File Too Long -> " + flowFile);
    platform::Close(file);
    return false;
  }
  std::string content(static_cast<std::size_t>(*length), '\0');
  const std::optional<std::size_t> got = platform::Read(file, content.data(), content.size());
  if (!got) {
    platform::Close(file);
    return false;
  }
  content.resize(*got);
  std::erase_if(files, [&](const FileToList& listed) { return ListedIn(content, listed.path); });
  std::erase_if(files, [&](const FileToList& listed) {
    if (platform::LeadsTo(listed.path, listed.file)) return false;
    misplaced.push_back(listed);
    return true;
  });
  if (files.empty()) return platform::Close(file);

  // A last line without its line end, another program's, stays a line of its own.
  std::string lines = !content.empty() && content.back() != '\n' ? "\n" : "";
  for (const auto& listed : files) lines += "^" + listed.path + "\n";
  bool appended = platform::Write(file, lines) && platform::Flush(file);
  appended &= platform::Close(file);
  if (appended && content.empty()) appended = platform::FlushDirectoryOf(flowFile);
  return appended;
}

// Lists items of one flavour in its flow file; returns the names listed.
std::vector<std::string> ListFlavour(const std::vector<MailerItem>& items, const std::vector<std::size_t>& placeOf,
                                     Flavour flavour, const BeforeLinesOf& beforeLinesOf) {
  const Outbound& outbound = RunOutbound();
  std::vector<FileToList> files;
  for (std::size_t at = 0; at < items.size(); ++at) {
    // The file as the run wrote it, in the directory it holds; the line
    // names it by OUTBOUND's path as the run found it.
    const std::size_t index = placeOf[at];
    if (beforeLinesOf) beforeLinesOf(index);
    const std::string hostPath = outbound.HostPathOf(items[at].name);
    const std::optional<platform::FileIdentity> written = platform::HeldFileIdentity(hostPath);
    const std::string absolute = outbound.AbsolutePathOf(items[at].name);
    if (!written || absolute.empty() || HoldsControlByte(absolute)) {
      NotListed({{hostPath, {}, index, items[at].name}}, false, beforeLinesOf);
      continue;
    }
    files.push_back({absolute, *written, index, items[at].name});
  }
  if (files.empty()) return {};

  if (beforeLinesOf) beforeLinesOf(files.front().index);
  const UplinkFlowFiles& flow = outbound.mailer;
  if (flow.zoneDir && !platform::HoldMailerDirectory(flow.dir)) return NotListed(files, false, beforeLinesOf);
  platform::File flag;
  switch (TakeBusyFlag(flow.busyFlag, flag)) {
    case Flag::Failed: return NotListed(files, false, beforeLinesOf);
    case Flag::Busy: return NotListed(files, true, beforeLinesOf);
    case Flag::Taken: break;
  }
  std::vector<FileToList> misplaced;
  const bool appended = AppendLines(flow, flavour, files, misplaced);
  platform::Close(flag);
  platform::DeleteHostFile(flag.hostPath);
  NotListed(misplaced, false, beforeLinesOf);
  if (!appended) return NotListed(files, false, beforeLinesOf);
  ReportEach(files, "Listed For Mailer -> ", beforeLinesOf);
  runTally.listed += static_cast<long>(files.size());
  return NamesOf(files);
}

}  // namespace

std::vector<std::string> ListForMailer(const std::vector<MailerItem>& items, const BeforeLinesOf& beforeLinesOf) {
  if (!RunOutbound().mailer.used) return {};
  std::vector<std::string> listed;
  for (const FlavourRow& row : kFlavours) {
    std::vector<MailerItem> ofFlavour;
    std::vector<std::size_t> placeOf;
    for (std::size_t at = 0; at < items.size(); ++at) {
      if (items[at].flavour != row.flavour) continue;
      ofFlavour.push_back(items[at]);
      placeOf.push_back(at);
    }
    if (ofFlavour.empty()) continue;
    for (std::string& name : ListFlavour(ofFlavour, placeOf, row.flavour, beforeLinesOf)) {
      listed.push_back(std::move(name));
    }
  }
  return listed;
}

namespace {

// The packets and bundle copies in OUTBOUND that no flow file of the uplink
// lists yet, by name.
std::vector<std::string> WaitingNames() {
  const Outbound& outbound = RunOutbound();
  std::vector<std::string> waiting;
  if (!outbound.mailer.used) return waiting;
  // The flow files before the directory: the mailer deletes a file it sent
  // and then its flow file, so a file found here that was listed is still
  // seen listed, never taken for one waiting that then has vanished.
  std::string listings;
  for (const std::string& flowFile : outbound.mailer.flowFiles) {
    if (const auto listing = platform::PeekHostFile(flowFile, kFlowFileLimit)) listings += listing->bytes + "\n";
  }
  const auto names = platform::ListRegularFiles(outbound.hostDir);
  if (!names) return waiting;
  for (const auto& name : *names) {
    if (!IsBundleCopyName(name) && !IsPacketFileName(name)) continue;
    const std::string absolute = outbound.AbsolutePathOf(name);
    if (!absolute.empty() && !ListedIn(listings, absolute)) waiting.push_back(name);
  }
  return waiting;
}

}  // namespace

std::vector<std::string> WaitingUnlisted() {
  std::vector<std::string> paths;
  for (const std::string& name : WaitingNames()) paths.push_back(RunOutbound().HostPathOf(name));
  return paths;
}

ListedWaiting ListWaitingFiles(const FlavourOfWaiting& flavourOf) {
  ListedWaiting listed;
  std::vector<MailerItem> items;
  for (const std::string& name : WaitingNames()) {
    items.push_back({name, IsPacketFileName(name) ? flavourOf(name) : Flavour::Normal});
  }
  if (items.empty()) return listed;
  listed.names = ListForMailer(items);
  for (const std::string& name : listed.names) (IsPacketFileName(name) ? listed.packets : listed.bundles) = true;
  return listed;
}
