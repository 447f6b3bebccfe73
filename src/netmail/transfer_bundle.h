// Mail bundles announced to the uplink: copied to outbound with their date
// and time, emptied in place, their announcing message deleted.
#pragma once

#include <string>
#include <string_view>

#include "netmail/stored_message.h"

void TransferBundle(const StoredMessage& message);

// True when the DOS path from a subject names a file that really lies under
// packetsDir, links and ".." resolved, or names nothing that exists.
bool BundleSourceUnderPacketsDir(const std::string& bundleSource);

// -1 when the file exists; otherwise the positive DOS code of the attribute
// query (2 file not found, 3 path not found).
int FileExists(std::string_view path);

// 0 when the whole file was copied and has the source's date and time; -2
// when the source cannot be opened; -1 when the target cannot be made or a
// read, write or the flush to disk fails (the partial target is then
// removed); -3 when no copy buffer can be had.
int CopyFileKeepDate(std::string_view sourcePath, std::string_view targetPath);
