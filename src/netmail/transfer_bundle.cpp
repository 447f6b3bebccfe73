#include "netmail/transfer_bundle.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "config/settings.h"
#include "errors/error_trap.h"
#include "output/output.h"
#include "platform/dos_path.h"
#include "platform/file.h"
#include "run/run_status.h"

namespace {

constexpr std::size_t kCopyBufferSize = 65536;
constexpr std::size_t kCopyChunk = 65535;
constexpr std::size_t kChunksPerWriteOut = 16;  // about a megabyte
constexpr int kTargetExistsExitCode = 136;

constexpr int kCopied = 0;
constexpr int kCopyFailed = -1;
constexpr int kSourceNotOpened = -2;
constexpr int kNoCopyBuffer = -3;

bool IsBundleAnnouncement(const MessageHeader& header) {
  if (settings.packetsDir.empty()) return false;
  const std::string subject = platform::BackslashSeparators(platform::UpperCase(FieldView(header.subject)));
  return subject.find(platform::BackslashSeparators(settings.packetsDir)) != std::string::npos;
}

// The part after the last separator, either kind.
std::string BundleFileName(const std::string& bundleSource) {
  const auto slash = platform::BackslashSeparators(bundleSource).rfind('\\');
  return slash == std::string::npos ? bundleSource : bundleSource.substr(slash + 1);
}

std::optional<std::string> RealPath(const std::string& hostPath) {
  char resolved[PATH_MAX];
  if (::realpath(hostPath.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The target is one file directly in outboundDir. The name holds no
// separator already; ":" is refused too, since with outboundDir empty a
// drive form such as "C:.." would lead out of the current directory.
bool IsOneFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find(':') == std::string::npos;
}

// A copy that is not complete and on disk must not be left for the uplink
// to collect as a cut bundle, nor stop the next run as an existing target.
// A copy still without its name vanishes as it is closed; under the name
// it must not be left behind.
int DropPartialTarget(platform::File& source, platform::File& target) {
  const bool named = !target.underWorkingName;
  platform::Close(source);
  platform::Close(target);
  if (named) platform::DeleteHostFile(target.hostPath);
  return kCopyFailed;
}

}  // namespace

// The subject comes from a message, so its path is outside input: it may
// only name a file that really lies under packetsDir, or we would copy out
// and then empty any file the program can write. Links and ".." are seen
// through by comparing the resolved paths. A name that does not exist is
// let through: its open fails and is reported like any missing bundle.
bool BundleSourceUnderPacketsDir(const std::string& bundleSource) {
  const auto source = RealPath(platform::HostPath(bundleSource));
  if (!source) return true;
  const auto packets = RealPath(platform::HostPath(settings.packetsDir));
  if (!packets) return false;
  const std::string prefix = packets->back() == '/' ? *packets : *packets + "/";
  return source->size() > prefix.size() && source->compare(0, prefix.size(), prefix) == 0;
}

void TransferBundle(const StoredMessage& message) {
  if (!IsBundleAnnouncement(message.header)) return;
  const std::string bundleSource = FieldText(FieldView(message.header.subject));
  const std::string name = BundleFileName(bundleSource);
  const std::string bundleTarget = settings.outboundDir + name;

  // A refused subject is checked before the target, so that it can never
  // stop the run either: "..", an empty name or outboundDir itself would
  // always be found to exist.
  const bool acceptable = IsOneFileName(name) && BundleSourceUnderPacketsDir(bundleSource);
  if (acceptable && FileExists(bundleTarget) <= 0) {
    reportLine("!ERROR DURING COPY PROCESS! -=- DESTINATION FILE EXISTS");
    throw RunStopped{kTargetExistsExitCode};
  }
  reportLine("MOVING Bundle -> " + bundleSource + " -> " + bundleTarget);
  if (!acceptable || CopyFileKeepDate(bundleSource, bundleTarget) != kCopied) {
    reportLine("!ERROR DURING COPY PROCESS!");
    return;
  }
  RaiseStatusForBundle();
  reportLine("Truncating -> " + bundleSource);
  platform::File emptied;
  platform::Open(emptied, bundleSource, platform::OpenMode::Truncate);
  platform::Close(emptied);
  reportLine("Killing Message -> " + message.messagePath);
  platform::Delete(message.messagePath);
}

// Any name that is present counts as existing, readable or not (a directory,
// a file we may not open, a dangling link): the name is taken either way,
// and writing through it would fail or land somewhere else. So only the
// attribute query is asked, which reports nothing to the error trap.
int FileExists(std::string_view path) {
  const int code = platform::QueryAttributes(path);
  return code == 0 ? -1 : code;
}

int CopyFileKeepDate(std::string_view sourcePath, std::string_view targetPath) {
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) return kNoCopyBuffer;

  platform::File source;
  if (!platform::Open(source, sourcePath, platform::OpenMode::ReadOnly)) return kSourceNotOpened;
  const std::optional<timespec> written = platform::LastWriteTime(source);
  // The target was found free just before; it is written without a name
  // and named exclusively once complete, so that neither a file that
  // appeared since then is emptied nor a crash leaves a cut bundle under
  // the name.
  platform::File target;
  if (platform::CreateUnderWorkingName(target, targetPath) != platform::CreateResult::Created) {
    platform::Close(source);
    return kCopyFailed;
  }
  for (std::size_t chunks = 1;; ++chunks) {
    const std::optional<std::size_t> got = platform::Read(source, buffer.get(), kCopyChunk);
    if (!got) return DropPartialTarget(source, target);
    if (*got == 0) break;
    if (!platform::Write(target, buffer.get(), *got)) return DropPartialTarget(source, target);
    if (*got < kCopyChunk) break;
    // A large bundle goes to disk while it is copied, not all at the flush.
    if (chunks % kChunksPerWriteOut == 0) platform::StartWriteOut(target);
  }
  platform::Close(source);
  if (written) platform::SetLastWriteTime(target, *written);
  // On disk, name included, before the caller empties the source.
  if (!platform::Flush(target) || platform::GiveFinalName(target, targetPath) != platform::CreateResult::Created ||
      !platform::Close(target) || !platform::FlushDirectoryOf(target.hostPath)) {
    return DropPartialTarget(source, target);
  }
  return kCopied;
}
