// Mail bundles announced to the uplink: copied to outbound with their date
// and time, emptied in place, their announcing message deleted.
#pragma once

#include <string>
#include <string_view>

#include "netmail/stored_message.h"
#include "platform/file.h"

void TransferBundle(const StoredMessage& message);

// Opens the file a subject names, once and for reading and writing, as it
// stands (no link followed, no special file, one link only), and keeps it
// open only when what was opened really lies under packetsDir. Reports
// nothing: a refused source is told by the copy's error line.
bool OpenBundleSource(platform::File& source, const std::string& bundleSource);

// -1 when the file exists; otherwise the positive DOS code of the attribute
// query (2 file not found, 3 path not found).
int FileExists(std::string_view path);

// 0 when the whole open source was copied to targetPath with its date and
// time, and the copy is named and on disk (copyHostPath then names it); -2
// when the source is not open; -1 when the target cannot be made or any
// step of the copy fails (the partial target is then removed); -3 when no
// copy buffer can be had. The copy's own failures are its result only, not
// reported; the source stays open for the caller.
int CopyFileKeepDate(platform::File& source, std::string_view targetPath, std::string& copyHostPath);
