#include "netmail/transfer_bundle.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "config/settings.h"
#include "netmail/packing_group.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "outbound/flow_file.h"
#include "outbound/outbound.h"
#include "platform/directories/dos_path.h"
#include "platform/failure_report.h"
#include "platform/files/file.h"
#include "platform/files/file_copy.h"
#include "platform/files/file_date.h"
#include "platform/files/file_io.h"
#include "platform/files/own_files.h"
#include "platform/process/own_process.h"
#include "platform/directories/path_query.h"
#include "platform/files/working_name.h"
#include "record/node_record.h"
#include "platform/files/mailer_files.h"
#include "outbound/own_names.h"

namespace {

constexpr std::size_t kCopyBufferSize = 65536;
// The whole buffer: a chunk of a page multiple keeps every later chunk on
// page boundaries, where the system copies a third faster than at the odd
// offsets that 65,535-byte chunks lead to.
constexpr std::size_t kCopyChunk = kCopyBufferSize;
// A write-out started every four megabytes: with one every megabyte a 1 GB
// bundle took about a tenth longer.
constexpr std::size_t kChunksPerWriteOut = 64;

// The part after the last separator, either kind.
std::string BundleFileName(const std::string& bundleSource) {
  const auto slash = platform::BackslashSeparators(bundleSource).rfind('\\');
  return slash == std::string::npos ? bundleSource : bundleSource.substr(slash + 1);
}

// The target is one file directly in outboundDir. The name holds no
// separator already; ":" is refused too, since with outboundDir empty a
// drive form such as "C:.." would lead out of the current directory.
bool IsOneFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find(':') == std::string::npos;
}

// True when path, a real path, is below dir (or dir itself, with orSame).
bool LiesUnder(const std::string& path, const std::string& dir, bool orSame) {
  if (orSame && path == dir) return true;
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// The copy's steps in their order, up to the first that fails. named: the
// copy got its final name before that.
bool CopySteps(platform::File& source, platform::File& target, std::string_view targetPath, char* buffer,
               const std::function<bool(platform::File&)>& recordStep, bool& named) {
  // A copy without the bundle's date is no finished copy: it goes again.
  const std::optional<timespec> written = platform::LastWriteTime(source);
  if (!written) return false;
  // The target was found free just before; it is written under a working
  // name and named exclusively once complete, so that neither a file that
  // appeared since then is emptied nor a crash leaves a cut bundle under
  // the name.
  if (platform::CreateUnderWorkingName(target, targetPath) != platform::CreateResult::Created) return false;
  // In the record, by which file the copy is, before anything is copied.
  if (recordStep && !recordStep(target)) return false;
  // Copied inside the system where it can, the bytes never passing through
  // us; each chunk still one read and one write step.
  bool systemCopies = true;
  for (std::size_t chunks = 1;; ++chunks) {
    const std::optional<std::size_t> got = platform::CopyChunk(source, target, buffer, kCopyChunk, systemCopies);
    if (!got) return false;
    if (*got < kCopyChunk) break;
    // A large bundle goes to disk while it is copied, not all at the flush.
    if (chunks % kChunksPerWriteOut == 0) platform::StartWriteOut(target);
  }
  // On disk, name included, before the caller empties the source; the
  // bundle's step in the record on disk before the name, flushed after the
  // copy, whose flush has mostly put it there already.
  if (!platform::SetLastWriteTime(target, *written) || !platform::Flush(target) || !FlushBundleStep() ||
      platform::GiveFinalName(target, targetPath) != platform::CreateResult::Created) {
    return false;
  }
  named = true;
  return platform::Close(target) && platform::FlushDirectoryOf(target.hostPath);
}

// The bundle (below PACKETS, as what was opened lies there) and its message
// as they were opened, and the copy's name as it is to stand in outbound.
BundleStep StepOf(const StoredMessage& message, const platform::File& source, const std::string& bundleTarget) {
  const std::string target = platform::HostPathForNewFile(bundleTarget);
  const auto slash = target.rfind('/');
  const auto packets = platform::RealPath(platform::HostPath(settings.packetsDir));
  const auto opened = platform::OpenedHostPath(source);
  std::string below;
  if (packets && opened && LiesUnder(*opened, *packets, false)) {
    below = opened->substr(packets->size() + (packets->back() == '/' ? 0 : 1));
  }
  return {slash == std::string::npos ? target : target.substr(slash + 1), below, MarkOf(source.opened),
          message.hostPath, MarkOf(message.file.opened)};
}

// The copy a step of the record made, under its name in OUTBOUND: a file of
// ours with one link and the bundle's length and date, and the very file
// where the record says which it is.
bool IsTheCopy(const platform::FileIdentity& copy, const BundleStep& step) {
  const FileMark mark = MarkOf(copy);
  if (copy.links != 1 || copy.owner != platform::OwnUserId() || mark.size != step.source.size ||
      mark.modifiedSeconds != step.source.modifiedSeconds) {
    return false;
  }
  if (step.copyInode == 0) return true;
  return mark.device == step.copyDevice && mark.inode == step.copyInode &&
         mark.modifiedNanoseconds == step.source.modifiedNanoseconds;
}

// The message of a bundle step, as the step marks it, and announcing that
// bundle: only then is it killed.
void KillAnnouncementOf(const BundleStep& step) {
  const std::optional<platform::FileIdentity> now = platform::IdentityOfName(step.messageHostPath);
  if (!now || !(MarkOf(*now) == step.message)) return;
  StoredMessage message;
  message.hostPath = step.messageHostPath;
  message.messagePath = step.messageHostPath;
  if (!platform::OpenStoredHostFile(message.file, message.hostPath, platform::OpenMode::ReadOnly) ||
      !(MarkOf(message.file.opened) == step.message)) {
    return;
  }
  std::string header(kMessageHeaderSize, '\0');
  const std::optional<std::size_t> got = platform::Read(message.file, header.data(), header.size());
  if (!got || *got != header.size()) return;
  const std::string subject = FieldText(FieldView(HeaderFromBytes(header).subject));
  if (platform::UpperCase(BundleFileName(subject)) != platform::UpperCase(step.copyName)) return;
  KillStoredMessage(message, "Killing Message Of An Interrupted Run -> ");
}

}  // namespace

// The subject comes from a message, so its path is outside input: it may
// only name a file that really lies under packetsDir, or we would copy out
// and then empty any file the program can write. Every later step works on
// this one descriptor, so a link put under the name meanwhile is never
// followed.
bool OpenBundleSource(platform::File& source, const std::string& bundleSource, platform::OpenMode mode) {
  const auto packets = platform::RealPath(platform::HostPath(settings.packetsDir));
  if (!packets) return false;
  // Nothing outside PACKETS is even opened on a subject's word, since
  // opening a device can act on it. The test that counts is the one below.
  const auto directory = platform::RealPath(platform::HostDirectoryOf(platform::HostPath(bundleSource)));
  if (!directory || !LiesUnder(*directory, *packets, true)) return false;
  const platform::QuietFailures quiet;
  if (!platform::OpenStoredFile(source, bundleSource, mode)) return false;
  // What was opened, as the system names it now: no link below PACKETS and
  // no second lookup of the name can lead this test elsewhere. PACKETS
  // itself may be a link.
  const auto opened = platform::OpenedHostPath(source);
  if (opened && LiesUnder(*opened, *packets, false)) return true;
  platform::Close(source);
  return false;
}

BundleCheck CheckBundle(const MessageHeader& header, platform::File& source, platform::OpenMode mode) {
  BundleCheck check;
  check.announced = AnnouncesBundle(header);
  if (!check.announced) return check;
  check.source = FieldText(FieldView(header.subject));
  const std::string name = BundleFileName(check.source);
  check.target = settings.outboundDir + name;
  // The source is opened before the target test, so that a subject naming
  // nothing acceptable can never stop the run: not a missing bundle whose
  // name waits in outbound, nor "..", an empty name or outboundDir itself,
  // which would always be found to exist. A name the mailer would take as
  // a flow file, a flag or a request is no bundle: not even opened.
  check.acceptable =
      IsOneFileName(name) && !IsMailerControlName(name) && OpenBundleSource(source, check.source, mode);
  check.targetExists = check.acceptable && FileExists(check.target);
  return check;
}

namespace {

// The copy, in the record once it is made under its working name and
// before a byte is copied (on disk with the copy's flush): a run cut short
// anywhere from here on is finished, or its copy removed, by the next.
// False, the step let go again, when it is not named and on disk.
bool CopyRecorded(platform::File& source, const std::string& bundleTarget, BundleStep& step,
                  std::string& copyHostPath) {
  bool recorded = false;
  const auto recordStep = [&](platform::File& copy) {
    const std::optional<platform::FileIdentity> made = platform::HeldFileIdentity(copy.workingPath);
    if (!made || step.sourcePath.empty()) return false;
    step.copyDevice = MarkOf(*made).device;
    step.copyInode = MarkOf(*made).inode;
    // Its failure is the copy's, told by the copy's line.
    const platform::QuietFailures quiet;
    recorded = RecordBundleStep(step);
    return recorded;
  };
  if (CopyFileKeepDate(source, bundleTarget, copyHostPath, recordStep) == BundleCopy::Copied) return true;
  if (recorded) RecordStepDone(step.copyName);
  return false;
}

}  // namespace

BundleTransfer TransferBundle(const StoredMessage& message) {
  platform::File source;
  const BundleCheck check = CheckBundle(message.header, source, platform::OpenMode::ReadWrite);
  if (!check.announced) return BundleTransfer::NotAnnounced;
  // The packets before it are named and listed before the bundle moves.
  CompletePackingGroup();
  const std::string& bundleSource = check.source;
  const std::string& bundleTarget = check.target;
  if (check.targetExists) {
    reportLine("!ERROR DURING COPY PROCESS! -=- DESTINATION FILE EXISTS");
    FailureLine(bundleTarget, "Destination File Exists");
    return BundleTransfer::TargetExists;
  }
  reportLine("MOVING Bundle -> " + bundleSource + " -> " + bundleTarget);
  BundleStep step = StepOf(message, source, bundleTarget);
  std::string copyHostPath;
  if (!check.acceptable || !CopyRecorded(source, bundleTarget, step, copyHostPath)) {
    reportLine("!ERROR DURING COPY PROCESS!");
    FailureLine(bundleSource, "Error During Copy Process, Bundle Not Moved");
    return BundleTransfer::Failed;
  }
  // Here the copy is complete, under its name and on disk. The bundle is
  // emptied only if it is still what was copied: what a tosser appended
  // meanwhile would be lost. The copy goes, and the bundle and its message
  // wait for a later run.
  if (!platform::UnchangedSinceOpen(source)) {
    if (platform::DeleteHostFile(copyHostPath)) RecordStepDone(step.copyName);
    reportLine("!ERROR DURING COPY PROCESS!");
    WarningLine(bundleSource, "Bundle Changed While Being Copied, Left For a Later Run");
    return BundleTransfer::Failed;
  }
  reportLine("Truncating -> " + bundleSource);
  platform::TruncateOpened(source);
  platform::Close(source);
  // Left in the record while the mailer could not be told: the next run
  // lists it, whatever its name.
  const bool listed = !RunOutbound().mailer.used || !ListForMailer({{step.copyName}}).empty();
  KillStoredMessage(message, "Killing Message -> ");
  if (listed) RecordStepDone(step.copyName);
  return BundleTransfer::Moved;
}

bool FinishInterruptedBundles() {
  bool listedAny = false;
  const std::string packets = platform::HostPath(settings.packetsDir);
  for (const BundleStep& step : InterruptedBundleSteps()) {
    const std::string copyPath = RunOutbound().HostPathOf(step.copyName);
    const std::optional<platform::FileIdentity> named = platform::IdentityOfName(copyPath);
    const bool copy = named && IsTheCopy(*named, step);
    const std::optional<platform::FileIdentity> source = platform::IdentityBelow(packets, step.sourcePath);
    const bool sourceWhole = source && MarkOf(*source) == step.source;
    const bool sourceEmptied = source && MarkOf(*source).device == step.source.device &&
                               MarkOf(*source).inode == step.source.inode && source->size == 0;
    if (copy && sourceWhole) {
      // Never emptied: the bundle is whole where it was, and its message
      // moves it again.
      reportLine("Removing Bundle Copy Of An Interrupted Run -> " + settings.outboundDir + step.copyName);
      if (platform::DeleteHostFile(copyPath)) RecordStepDone(step.copyName);
      continue;
    }
    if (!copy && !sourceEmptied) {
      // Never named: nothing of it stands, the bundle waits with its message.
      RecordStepDone(step.copyName);
      continue;
    }
    // The copy is the bundle now (or the mailer sent it already): what
    // was left of the step is done.
    bool listed = true;
    if (copy) {
      reportLine("Finishing Bundle Of An Interrupted Run -> " + settings.outboundDir + step.copyName);
      listed = !RunOutbound().mailer.used || !ListForMailer({{step.copyName}}).empty();
      listedAny |= RunOutbound().mailer.used && listed;
    }
    KillAnnouncementOf(step);
    if (listed) RecordStepDone(step.copyName);
  }
  return listedAny;
}

// Any name that is present counts as existing, readable or not (a directory,
// a file we may not open, a dangling link): the name is taken either way,
// and writing through it would fail or land somewhere else. So only the
// attribute query is asked, which reports nothing to the error trap.
bool FileExists(std::string_view path) { return platform::QueryAttributes(path) == 0; }

BundleCopy CopyFileKeepDate(platform::File& source, std::string_view targetPath, std::string& copyHostPath,
                            const std::function<bool(platform::File&)>& recordStep) {
  // For the chunks the system does not copy itself.
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) return BundleCopy::NoCopyBuffer;
  if (!source.isOpen()) return BundleCopy::SourceNotOpen;

  platform::File target;
  bool named = false;
  bool copied = false;
  {
    const platform::QuietFailures quiet;
    copied = CopySteps(source, target, targetPath, buffer.get(), recordStep, named);
    // A copy still without its name vanishes as it is closed.
    platform::Close(target);
  }
  if (copied) {
    copyHostPath = target.hostPath;
    return BundleCopy::Copied;
  }
  // A copy that is not complete and on disk must not be left under its name
  // for the uplink to collect as a cut bundle, nor stop the next run as an
  // existing target. That removal failing is a failure of its own: reported.
  if (named) platform::DeleteHostFile(target.hostPath);
  return BundleCopy::Failed;
}
