#include "record/record_steps.h"

#include <optional>
#include <string_view>

#include "config/settings.h"
#include "platform/directories/dos_path.h"
#include "platform/files/mailer_files.h"
#include "platform/directories/path_query.h"
#include "platform/files/working_name.h"
#include "outbound/own_names.h"

namespace {

// A name the run itself gives in one of its directories: no separator of
// either kind, no NUL, nothing that leads out of the directory.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) ==
                                                              std::string_view::npos;
}

// Whether path is a message's as the scan gives it: a name of the *.MSG
// form in NETMAIL as the run holds it.
bool IsMessageInNetmail(const std::string& path) {
  const std::string name(path.substr(path.rfind('/') + 1));
  if (!IsPlainName(name) || name.size() < 5 || platform::UpperCase(name.substr(name.size() - 4)) != ".MSG") {
    return false;
  }
  return platform::HostPathAsWritten(settings.netmailDir + name) == path;
}

// The step's bundle below PACKETS, as a record of version 1 named it by
// its host path: the part after PACKETS as the run finds it, or as it
// resolves. Empty when it lies elsewhere.
std::string BelowPackets(const std::string& hostPath) {
  std::string packets = platform::HostPath(settings.packetsDir);
  while (packets.size() > 1 && packets.back() == '/') packets.pop_back();
  for (const std::optional<std::string>& dir : {std::optional<std::string>(packets), platform::RealPath(packets)}) {
    if (dir && hostPath.size() > dir->size() + 1 && hostPath.compare(0, dir->size(), *dir) == 0 &&
        hostPath[dir->size()] == '/') {
      return hostPath.substr(dir->size() + 1);
    }
  }
  return {};
}

bool IsPathBelow(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string PacketStepFault(const PacketStep& step) {
  if (!platform::IsWorkingName(step.workingName)) return "not a working name of ours";
  if (!IsPacketFileName(step.packetName) || platform::UpperCase(step.packetName) != step.packetName) {
    return "not a packet name of ours";
  }
  if (step.size <= 0 || step.size > kRecordPacketSizeLimit) return "a size no packet has";
  if (!IsMessageInNetmail(step.messageHostPath)) return "its message not in " + settings.netmailDir;
  return {};
}

std::string BundleStepFault(BundleStep& step, int version) {
  if (!IsPlainName(step.copyName) || platform::IsOwnFileName(step.copyName) ||
      IsMailerControlName(step.copyName)) {
    return "not a bundle copy's name";
  }
  // A copy the record does not tell apart by its file is taken only under
  // a name every run lists anyway.
  if (version == 1 && !IsBundleCopyName(step.copyName)) return "not a bundle copy's name";
  if (settings.packetsDir.empty()) return "no PACKETS";
  if (version == 1) step.sourcePath = BelowPackets(step.sourcePath);
  if (!IsPathBelow(step.sourcePath)) return "its bundle not below " + settings.packetsDir;
  if (step.source.size < 0) return "a size no bundle has";
  if (!IsMessageInNetmail(step.messageHostPath)) return "its message not in " + settings.netmailDir;
  return {};
}


std::string WaitingFault(const WaitingPacket& packet) {
  if (!IsPacketFileName(packet.name) || platform::UpperCase(packet.name) != packet.name) return "not a packet name of ours";
  return {};
}
