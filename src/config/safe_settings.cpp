#include "config/safe_settings.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <optional>

#include "errors/error_trap.h"
#include "output/log_channel.h"
#include "output/output.h"
#include "platform/process/console.h"
#include "platform/directories/dos_path.h"
#include "platform/files/mailer_files.h"
#include "platform/directories/path_query.h"
#include "platform/files/working_name.h"
#include "outbound/own_names.h"

namespace {

namespace fs = std::filesystem;

// A path holding NUL names no file: it clashes with nothing (every use of
// it fails with 64).
std::optional<fs::path> CanonicalDirectory(const std::string& hostPath) {
  if (hostPath.find('\0') != std::string::npos) return std::nullopt;
  const std::optional<std::string> resolved = platform::RealPath(hostPath);
  if (!resolved || !S_ISDIR(platform::LookAtPath(*resolved, true).mode)) return std::nullopt;
  return fs::path(*resolved);
}

std::optional<fs::path> ResolvedDirectory(const std::string& dosDir) {
  return CanonicalDirectory(dosDir.empty() ? std::string(".") : platform::HostPath(dosDir));
}

// True when inner is outer itself or lies anywhere below it.
bool Within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

enum class Relation { Apart, Same, Holds, Inside };

// How the first directory stands to the second.
Relation RelationOf(const fs::path& first, const fs::path& second) {
  if (first == second) return Relation::Same;
  if (Within(second, first)) return Relation::Holds;
  if (Within(first, second)) return Relation::Inside;
  return Relation::Apart;
}

std::string RelationText(Relation relation) {
  switch (relation) {
    case Relation::Same: return " Is ";
    case Relation::Holds: return " Holds ";
    case Relation::Inside: return " Is Inside ";
    case Relation::Apart: break;
  }
  return {};
}

std::string_view LastComponent(std::string_view hostPath) {
  const auto slash = hostPath.rfind('/');
  return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

std::string Shown(const std::string& dosDir) { return dosDir.empty() ? std::string(".\\") : dosDir; }

std::string Refusal(std::string_view clash) { return "Unsafe Settings: " + std::string(clash) + " - Nothing Done"; }

// A directory setting as the run resolves it, and as a refusal names it.
struct Place {
  std::string_view key;  // "OUTBOUND:"
  std::string shown;     // "OUTBOUND: OUT\"
  std::optional<fs::path> dir;
};

// "<dir>.<zone>": the zone in three or four hex digits, as the mailer names
// its outbound for another zone.
bool IsZoneSuffix(std::string_view suffix) {
  if (suffix.size() < 4 || suffix.size() > 5 || suffix.front() != '.') return false;
  for (const char c : suffix.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The mailer's outbound and its zone directories beside it, as shown and
// resolved; none without BINKLEY.
std::vector<Place> MailerPlaces(const Settings& given) {
  std::vector<Place> places;
  if (given.binkleyDir.empty()) return places;
  std::string base = platform::HostPath(given.binkleyDir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (auto dir = CanonicalDirectory(base)) {
    places.push_back({"BINKLEY:", "BINKLEY: " + given.binkleyDir, std::move(dir)});
  }
  const std::string name(LastComponent(base));
  const std::string baseDir = platform::HostDirectoryOf(base);
  for (const std::string& found : platform::ListNames(baseDir).value_or(std::vector<std::string>{})) {
    if (found.size() <= name.size() || found.compare(0, name.size(), name) != 0) continue;
    const std::string suffix = found.substr(name.size());
    if (!IsZoneSuffix(suffix)) continue;
    if (auto dir = CanonicalDirectory((fs::path(baseDir) / found).string())) {
      places.push_back({"BINKLEY:", "BINKLEY: " + given.binkleyDir + " Zone Directory " + given.binkleyDir + suffix,
                        std::move(dir)});
    }
  }
  return places;
}

bool IsMessageName(std::string_view name) {
  return name.size() > 4 && platform::UpperCase(name.substr(name.size() - 4)) == ".MSG";
}

// A log the run could take for mail: a stored message, a bundle, or one of
// the mailer's control files.
void CheckLog(const Settings& given, const Place& netmail, const Place& outbound, const Place& packets,
              const std::vector<Place>& mailer, std::vector<SettingsClash>& clashes) {
  const std::string host = platform::HostPath(given.logFileWritten);
  if (host.find('\0') != std::string::npos) return;
  const auto dir = CanonicalDirectory(platform::HostDirectoryOf(host));
  if (!dir) return;
  const std::string_view name = LastComponent(host);
  const std::string log = "LOGFILE: " + given.logFileName;
  if (netmail.dir && *dir == *netmail.dir && IsMessageName(name)) {
    clashes.push_back({"LOGFILE:", "NETMAIL:", Refusal(log + " Is A Message Name In " + netmail.shown)});
  }
  // With BINKLEY every run lists such names in OUTBOUND for the mailer, which sends and deletes them.
  const bool listedForMailer = IsPacketFileName(name) || IsBundleCopyName(name);
  if (!given.binkleyDir.empty() && outbound.dir && *dir == *outbound.dir && listedForMailer) {
    clashes.push_back({"LOGFILE:", "OUTBOUND:", Refusal(log + " Is A Packet Or Bundle Name In " + outbound.shown)});
  }
  // A run would sweep it away as a killed run's working file, or set it
  // aside as a damaged record.
  if (platform::IsOwnFileName(name)) {
    for (const Place* place : {&netmail, &outbound}) {
      if (!place->dir || *dir != *place->dir) continue;
      const std::string clash = log + " Is A Name Of The Run's Own Files In " + place->shown;
      clashes.push_back({"LOGFILE:", place->key, Refusal(clash)});
    }
  }
  if (packets.dir && Within(*dir, *packets.dir)) {
    clashes.push_back({"LOGFILE:", "PACKETS:", Refusal(log + " Is Inside " + packets.shown)});
  }
  if (!IsMailerControlName(name)) return;
  for (const Place& place : mailer) {
    if (Within(*dir, *place.dir)) {
      clashes.push_back({"LOGFILE:", "BINKLEY:", Refusal(log + " Is A Mailer Control Name In " + place.shown)});
      return;
    }
  }
}

}  // namespace

std::vector<SettingsClash> UnsafeSettings(const Settings& given, std::string_view configPath) {
  std::vector<SettingsClash> clashes;
  const Place netmail{"NETMAIL:", "NETMAIL: " + Shown(given.netmailDir), ResolvedDirectory(given.netmailDir)};
  const Place outbound{"OUTBOUND:", "OUTBOUND: " + Shown(given.outboundDir), ResolvedDirectory(given.outboundDir)};
  // No PACKETS value: no bundles, no directory.
  const Place packets{"PACKETS:", "PACKETS: " + given.packetsDir,
                      given.packetsDir.empty() ? std::nullopt : ResolvedDirectory(given.packetsDir)};
  if (packets.dir) {
    for (const Place* other : {&netmail, &outbound}) {
      const Relation relation = other->dir ? RelationOf(*packets.dir, *other->dir) : Relation::Apart;
      if (relation != Relation::Same && relation != Relation::Holds) continue;
      clashes.push_back({"PACKETS:", other->key, Refusal(packets.shown + RelationText(relation) + other->shown)});
    }
  }
  // Both left unset is the program's own default (the current directory),
  // kept as it was: without bundles in that directory nothing can clash.
  const bool bothDefault = given.netmailDir.empty() && given.outboundDir.empty();
  if (!bothDefault && netmail.dir && outbound.dir && *netmail.dir == *outbound.dir) {
    clashes.push_back({"NETMAIL:", "OUTBOUND:", Refusal(netmail.shown + " Is " + outbound.shown)});
  }
  if (platform::SameFile(platform::HostPath(given.logFileName), platform::HostPath(configPath))) {
    clashes.push_back({"LOGFILE:", {}, Refusal("LOGFILE: " + given.logFileName + " Is The Configuration File " +
                                               std::string(configPath))});
  }
  const std::vector<Place> mailer = MailerPlaces(given);
  for (const Place* other : {&outbound, &packets, &netmail}) {
    if (!other->dir) continue;
    // One clash per pair: a directory that holds the outbound holds its zone directories too.
    for (const Place& place : mailer) {
      const Relation relation = RelationOf(*place.dir, *other->dir);
      if (relation == Relation::Apart) continue;
      clashes.push_back({"BINKLEY:", other->key, Refusal(place.shown + RelationText(relation) + other->shown)});
      break;
    }
  }
  CheckLog(given, netmail, outbound, packets, mailer, clashes);
  return clashes;
}

void RefuseSettings(const std::string& line) {
  screenLine(line);
  platform::ConsoleErrorLine("netship: " + VisibleControls(line));
  throw RunStopped{kRunEndedExitCode};
}
