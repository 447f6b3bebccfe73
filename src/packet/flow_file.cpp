#include "packet/flow_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "config/settings.h"
#include "format/message_header.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "packet/packet_format.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/fault_seam.h"
#include "platform/file.h"
#include "platform/file_io.h"
#include "platform/mailer_files.h"
#include "platform/own_process.h"
#include "platform/stop_signals.h"
#include "platform/working_name.h"

// How long a busy flag that the mailer holds is waited for: tries, pauses
// between them. About 10 seconds; then the files stay unlisted, safe in
// outbound, and the next run lists them. Once a wait has run out, later
// files of the run are tried once each; a stop signal ends a wait at once.
constexpr long kBusyFlagTries = 41;
constexpr long kBusyFlagPauseMilliseconds = 250;

namespace {

// Set once a wait for the flag ran out: for the rest of the run each file is
// tried once, not waited for again, so that a long session of the mailer
// does not hold up every message of the run.
bool waitRanOut = false;

// A flow file beyond this is not ours to parse: its files stay unlisted.
constexpr std::int64_t kFlowFileLimit = 4 << 20;
// What our own busy flag holds, so that one left by a killed run can be told
// from the mailer's and removed by the next run.
constexpr std::string_view kFlagMark = "netship ";

struct FlowPaths {
  std::string dir;
  bool zoneDir = false;  // the uplink is in another zone: its own directory, made when missing
  std::string flowFiles[3];  // by Flavour
  std::string busyFlag;
};

constexpr Flavour kFlavours[] = {Flavour::Normal, Flavour::Crash, Flavour::Hold};
constexpr const char* kFlowExtensions[] = {".flo", ".clo", ".hlo"};

std::string LowerHex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// As the mailer names them on Linux: net and node in four lower-case hex
// digits each; another zone than ours in the directory "<dir>.<zone>".
FlowPaths UplinkFlowPaths() {
  std::string base = platform::HostPath(settings.binkleyDir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const int zone = UplinkZone(settings);
  FlowPaths paths;
  paths.zoneDir = zone != settings.ownZone;
  paths.dir = paths.zoneDir ? base + "." + LowerHex(static_cast<unsigned>(zone), 3) : base;
  const std::string name = LowerHex(static_cast<std::uint16_t>(settings.destNet), 4) +
                           LowerHex(static_cast<std::uint16_t>(settings.destNode), 4);
  for (const Flavour flavour : kFlavours) {
    paths.flowFiles[static_cast<int>(flavour)] = paths.dir + "/" + name + kFlowExtensions[static_cast<int>(flavour)];
  }
  paths.busyFlag = paths.dir + "/" + name + ".bsy";
  return paths;
}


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
  const long triesAllowed = waitRanOut ? 1 : platform::WaitAsSet(platform::Wait::BusyFlagTries, kBusyFlagTries);
  for (long tries = 1;; ++tries) {
    switch (platform::GiveFinalName(flag, busyFlag)) {
      case platform::CreateResult::Created: return Flag::Taken;
      case platform::CreateResult::Failed: return Flag::Failed;
      case platform::CreateResult::NameTaken: break;
    }
    if (tries >= triesAllowed) {
      waitRanOut = true;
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
};

std::vector<std::string> PathsOf(const std::vector<FileToList>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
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
      WarningLine(file.path, "Mailer Busy, Not Listed");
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
bool AppendLines(const FlowPaths& flow, Flavour flavour, std::vector<FileToList>& files,
                 std::vector<FileToList>& misplaced) {
  const std::string& flowFile = flow.flowFiles[static_cast<int>(flavour)];
  for (const Flavour other : kFlavours) {
    if (other == flavour || files.empty()) continue;
    // A flow file of another flavour that is missing or unreadable lists nothing.
    const std::optional<platform::PeekedFile> listing = platform::PeekHostFile(flow.flowFiles[static_cast<int>(other)],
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

// A packet's flavour from the attribute of its packed message, which keeps
// Crash; one that cannot be read goes as normal mail.
Flavour PacketFlavour(const std::string& hostPath) {
  constexpr std::size_t kAttributeOffset = kPacketHeaderSize + 10;
  const std::optional<platform::PeekedFile> start = platform::PeekHostFile(hostPath, kAttributeOffset + 2);
  if (!start || start->bytes.size() < kAttributeOffset + 2) return Flavour::Normal;
  const std::string& bytes = start->bytes;
  const auto attribute = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[kAttributeOffset]) |
                                                    static_cast<unsigned char>(bytes[kAttributeOffset + 1]) << 8);
  return HasAttribute(attribute, kCrash) ? Flavour::Crash : Flavour::Normal;
}

}  // namespace

Flavour FlavourOf(std::int16_t attribute) {
  if (HasAttribute(attribute, kHoldForPickup)) return Flavour::Hold;
  return HasAttribute(attribute, kCrash) ? Flavour::Crash : Flavour::Normal;
}

namespace {

// Each directory's absolute path, resolved at its first listing in the run:
// a line is written only while its path leads to the very file written, so
// a directory renamed away or replaced since is caught there, and no
// further file costs a second resolution.
std::map<std::string, std::string, std::less<>> absoluteDirectories;

std::optional<std::string> AbsolutePath(const std::string& hostPath) {
  const std::string dir = platform::HostDirectoryOf(hostPath);
  auto found = absoluteDirectories.find(dir);
  if (found == absoluteDirectories.end()) {
    const std::optional<std::string> resolved = platform::AbsoluteHostDirectory(dir);
    if (!resolved) return std::nullopt;
    found = absoluteDirectories.emplace(dir, *resolved).first;
  }
  const std::string& base = found->second;
  const std::string name = hostPath.substr(hostPath.rfind('/') + 1);  // npos + 1: the whole path
  return base.back() == '/' ? base + name : base + "/" + name;
}

}  // namespace

void ForgetFlowFileState() {
  waitRanOut = false;
  absoluteDirectories.clear();  // relative paths may mean others in the next run
}

std::vector<std::string> ListInFlowFile(const std::vector<std::string>& hostPaths, Flavour flavour,
                                        const BeforeLinesOf& beforeLinesOf) {
  if (settings.binkleyDir.empty()) return {};
  std::vector<FileToList> files;
  for (std::size_t index = 0; index < hostPaths.size(); ++index) {
    const std::string& hostPath = hostPaths[index];
    // The file as the run wrote it, in the directory it holds; the line
    // names it by the path the settings give.
    if (beforeLinesOf) beforeLinesOf(index);
    const std::optional<platform::FileIdentity> written = platform::HeldFileIdentity(hostPath);
    const std::optional<std::string> absolute = AbsolutePath(hostPath);
    if (!written || !absolute || HoldsControlByte(*absolute)) {
      NotListed({{hostPath, {}, index}}, false, beforeLinesOf);
      continue;
    }
    files.push_back({*absolute, *written, index});
  }
  if (files.empty()) return {};

  if (beforeLinesOf) beforeLinesOf(files.front().index);
  const FlowPaths flow = UplinkFlowPaths();
  if (flow.zoneDir && !platform::MakeHostDirectory(flow.dir)) return NotListed(files, false, beforeLinesOf);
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
  std::vector<std::string> listed = PathsOf(files);
  ReportEach(files, "Listed For Mailer -> ", beforeLinesOf);
  runTally.listed += static_cast<long>(listed.size());
  return listed;
}

std::vector<std::string> ListInFlowFilesOfTheirFlavours(const std::vector<std::string>& hostPaths,
                                                        const std::vector<Flavour>& flavours,
                                                        const BeforeLinesOf& beforeLinesOf) {
  std::vector<std::string> listed;
  for (const Flavour flavour : kFlavours) {
    std::vector<std::string> paths;
    std::vector<std::size_t> placeOf;
    for (std::size_t at = 0; at < hostPaths.size(); ++at) {
      if (flavours[at] != flavour) continue;
      paths.push_back(hostPaths[at]);
      placeOf.push_back(at);
    }
    if (paths.empty()) continue;
    BeforeLinesOf inPlace;
    if (beforeLinesOf) inPlace = [&](std::size_t file) { beforeLinesOf(placeOf[file]); };
    for (std::string& path : ListInFlowFile(paths, flavour, inPlace)) listed.push_back(std::move(path));
  }
  return listed;
}

namespace {

// The packets and bundle copies in the outbound directory, by the flavour
// each is listed in.
struct WaitingFiles {
  std::vector<std::string> byFlavour[3];
};

WaitingFiles WaitingInOutbound() {
  WaitingFiles waiting;
  std::string dir = platform::HostPath(settings.outboundDir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) dir = ".";
  const auto names = platform::ListRegularFiles(dir);
  if (!names) return waiting;
  for (const auto& name : *names) {
    if (platform::IsBundleCopyName(name)) waiting.byFlavour[static_cast<int>(Flavour::Normal)].push_back(dir + "/" + name);
    if (platform::IsPacketFileName(name)) {
      waiting.byFlavour[static_cast<int>(PacketFlavour(dir + "/" + name))].push_back(dir + "/" + name);
    }
  }
  return waiting;
}

}  // namespace

std::vector<std::string> WaitingUnlisted() {
  if (settings.binkleyDir.empty()) return {};
  const FlowPaths flow = UplinkFlowPaths();
  std::string listings;
  for (const std::string& flowFile : flow.flowFiles) {
    if (const auto listing = platform::PeekHostFile(flowFile, kFlowFileLimit)) listings += listing->bytes + "\n";
  }
  std::vector<std::string> unlisted;
  for (const auto& paths : WaitingInOutbound().byFlavour) {
    for (const std::string& path : paths) {
      const std::optional<std::string> absolute = AbsolutePath(path);
      if (absolute && !ListedIn(listings, *absolute)) unlisted.push_back(path);
    }
  }
  return unlisted;
}

ListedWaiting ListWaitingFiles() {
  ListedWaiting listed;
  if (settings.binkleyDir.empty()) return listed;
  const WaitingFiles files = WaitingInOutbound();
  const auto& waiting = files.byFlavour;
  for (const Flavour flavour : kFlavours) {
    if (waiting[static_cast<int>(flavour)].empty()) continue;
    for (const auto& path : ListInFlowFile(waiting[static_cast<int>(flavour)], flavour)) {
      const bool packet = platform::IsPacketFileName(path.substr(path.rfind('/') + 1));
      (packet ? listed.packets : listed.bundles) = true;
    }
  }
  return listed;
}
