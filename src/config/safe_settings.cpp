#include "config/safe_settings.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "errors/error_trap.h"
#include "output/output.h"
#include "platform/console.h"
#include "platform/dos_path.h"

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> ResolvedDirectory(const std::string& dosDir) {
  std::error_code failed;
  const fs::path resolved = fs::canonical(dosDir.empty() ? std::string(".") : platform::HostPath(dosDir), failed);
  if (failed || !fs::is_directory(resolved, failed)) return std::nullopt;
  return resolved;
}

// True when inner is outer itself or lies anywhere below it.
bool Within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

std::string Shown(const std::string& dosDir) { return dosDir.empty() ? std::string(".\\") : dosDir; }

std::string Refusal(std::string_view clash) { return "Unsafe Settings: " + std::string(clash) + " - Nothing Done"; }

}  // namespace

std::string UnsafeSettingsLine(const Settings& given, std::string_view configPath) {
  const auto netmail = ResolvedDirectory(given.netmailDir);
  const auto outbound = ResolvedDirectory(given.outboundDir);
  if (!given.packetsDir.empty()) {
    if (const auto packets = ResolvedDirectory(given.packetsDir)) {
      const std::string packetsShown = "PACKETS: " + given.packetsDir;
      struct Other {
        const char* key;
        const std::optional<fs::path>& dir;
        const std::string& value;
      };
      for (const Other& other : {Other{"NETMAIL: ", netmail, given.netmailDir},
                                 Other{"OUTBOUND: ", outbound, given.outboundDir}}) {
        if (!other.dir || !Within(*other.dir, *packets)) continue;
        return Refusal(packetsShown + (*other.dir == *packets ? " Is " : " Holds ") + other.key + Shown(other.value));
      }
    }
  }
  // Both left unset is the program's own default (the current directory),
  // kept as it was: without bundles in that directory nothing can clash.
  const bool bothDefault = given.netmailDir.empty() && given.outboundDir.empty();
  if (!bothDefault && netmail && outbound && *netmail == *outbound) {
    return Refusal("NETMAIL: " + Shown(given.netmailDir) + " Is OUTBOUND: " + Shown(given.outboundDir));
  }
  std::error_code failed;
  if (fs::equivalent(platform::HostPath(given.logFileName), platform::HostPath(configPath), failed) && !failed) {
    return Refusal("LOGFILE: " + given.logFileName + " Is The Configuration File " + std::string(configPath));
  }
  return {};
}

void RefuseSettings(const std::string& line) {
  screenLine(line);
  platform::ConsoleErrorLine("netship: " + line);
  throw RunStopped{255};
}
