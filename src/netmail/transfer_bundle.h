// Mail bundles announced to the uplink: copied to outbound with their date
// and time, emptied in place, their announcing message deleted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "netmail/stored_message.h"
#include "platform/files/file.h"

// What became of a message to the uplink as a bundle announcement.
enum class BundleTransfer {
  NotAnnounced,  // its subject names nothing under PACKETS
  Moved,         // copied, named and on disk in outbound; emptying it and
                 // killing its message are steps that report their own failures
  Failed,        // not copied, or changed meanwhile: the bundle and its message wait
  TargetExists,  // a name stands under its target in outbound: the run stops here
};

BundleTransfer TransferBundle(const StoredMessage& message);

// At the start of a run: each bundle step the record holds from a run cut
// short is finished (the copy listed, its message killed) where the bundle
// was emptied, and its copy removed where it was not, so that its message
// moves the bundle again instead of stopping at the copy. True when a copy
// it finished was listed for the mailer now.
bool FinishInterruptedBundles();

// What a message to the uplink says about a bundle, before anything is
// copied: the run's own test, which a dry run asks for reading alone.
struct BundleCheck {
  bool announced = false;   // its subject names a path under PACKETS
  std::string source;       // the subject's path
  std::string target;       // the bundle's name in outbound
  bool acceptable = false;  // a bundle the run takes, opened as source
  bool targetExists = false;
};

// mode ReadWrite for a run, ReadOnly for a dry run.
BundleCheck CheckBundle(const MessageHeader& header, platform::File& source, platform::OpenMode mode);

// Opens the file a subject names, once and in mode, as it stands (no link
// followed, no special file, one link only), and keeps it open only when
// what was opened really lies under packetsDir. Reports nothing: a refused
// source is told by the copy's error line.
bool OpenBundleSource(platform::File& source, const std::string& bundleSource,
                      platform::OpenMode mode = platform::OpenMode::ReadWrite);

// Whether any name stands at path: a file, a directory, a dangling link.
bool FileExists(std::string_view path);

enum class BundleCopy {
  Copied,         // the whole source, with its date and time, named and on disk
  SourceNotOpen,
  Failed,         // the target could not be made or a step of the copy failed;
                  // a partial target is removed again
  NoCopyBuffer,
};

// Copies the open source to targetPath, chunk by chunk, with its date and
// time, and names it once it and the bundle's step in the node's record
// are on disk; on Copied, copyHostPath names the copy. recordStep, given,
// records the step once the copy exists under its working name, and a
// false answer ends the copy there. The copy's own failures are its result
// only, not reported; the source stays open for the caller.
BundleCopy CopyFileKeepDate(platform::File& source, std::string_view targetPath, std::string& copyHostPath,
                            const std::function<bool(platform::File&)>& recordStep = {});
