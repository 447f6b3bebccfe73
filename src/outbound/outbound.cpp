/*
 * Keeps one process-wide record of where outbound files and the uplink's flow files lie.
 * ResolveOutbound has to run first: it rebuilds the record from the settings, and RunOutbound then
 * hands out that same object, so a later resolve or ForgetOutbound changes what earlier references
 * see. The note that a wait for the mailer ran out is kept beside it and outlasts a new resolve;
 * ForgetOutbound clears both.
 */
#include "outbound/outbound.h"

#include <cstdio>

#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/files/own_files.h"

namespace {

// OUTBOUND as the run resolved it, and what the run met of the mailer
// beside it.
struct RunOutboundState {
  Outbound outbound;
  bool mailerWaitRanOut = false;
};
RunOutboundState state;

std::string LowerHex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

std::string WithoutTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The root stays "/", since the loop stops at one character; an empty path becomes the current
  // directory.
  return dir.empty() ? "." : dir;
}

UplinkFlowFiles PlacesOf(const OutboundSettings& settings) {
  UplinkFlowFiles places;
  places.used = !settings.binkleyDir.empty();
  if (!places.used) return places;
  const std::string base = WithoutTrailingSlashes(platform::HostPath(settings.binkleyDir));
  places.zoneDir = settings.uplinkZone != settings.ownZone;
  // Zone 2 with an own zone of 1 gives the base directory plus ".002"; equal zones use the base
  // itself.
  places.dir = places.zoneDir ? base + "." + LowerHex(static_cast<unsigned>(settings.uplinkZone), 3) : base;
  // The 16-bit casts keep a negative number from printing as eight digits. Net 5020, node 1 gives
  // "139c0001".
  const std::string name = LowerHex(static_cast<std::uint16_t>(settings.uplinkNet), 4) +
                           LowerHex(static_cast<std::uint16_t>(settings.uplinkNode), 4);
  for (const FlavourRow& row : kFlavours) {
    places.flowFiles[FlavourIndex(row.flavour)] = places.dir + "/" + name + "." + row.letter + "lo";
  }
  places.busyFlag = places.dir + "/" + name + ".bsy";
  return places;
}

}  // namespace

std::string Outbound::HostPathOf(std::string_view name) const {
  std::string path;
  path.reserve(hostDir.size() + 1 + name.size());
  return path.append(hostDir).append("/").append(name);
}

std::string Outbound::AbsolutePathOf(std::string_view name) const {
  // Empty when the directory could not be identified: ListFlavour then reports the file as not
  // listed, and WaitingNames skips it.
  if (realPath.empty()) return {};
  std::string path = realPath;
  if (path.back() != '/') path.push_back('/');
  return path.append(name);
}

const Outbound& ResolveOutbound(const OutboundSettings& settings) {
  Outbound& outbound = state.outbound;
  // Starting afresh keeps an earlier directory's identity from surviving when the identification
  // below fails.
  outbound = Outbound{};
  outbound.dosDir = settings.dosDir;
  // The directory as its files are found: held from here on.
  outbound.hostDir = WithoutTrailingSlashes(platform::HostDirectoryOf(platform::HostPathAsWritten(settings.dosDir + "X")));
  outbound.mailer = PlacesOf(settings);
  std::optional<platform::DirectoryIdentity> dir;
  {
    // A missing OUTBOUND is reported by the steps that write there.
    const platform::QuietFailures quiet;
    dir = platform::IdentifyDirectory(outbound.hostDir);
  }
  if (dir) {
    outbound.found = true;
    outbound.device = static_cast<std::uint64_t>(dir->device);
    outbound.inode = static_cast<std::uint64_t>(dir->inode);
    outbound.realPath = dir->realPath;
  }
  return outbound;
}

const Outbound& RunOutbound() { return state.outbound; }

void NoteMailerWaitRanOut() { state.mailerWaitRanOut = true; }

bool MailerWaitRanOut() { return state.mailerWaitRanOut; }

void ForgetOutbound() { state = RunOutboundState{}; }
