// Files shared with the mailer beside us: its flow files, its busy flags and
// the directories that hold them. The mailer looks these up by their exact
// bytes, so they are named by host path, with no case-insensitive lookup.
// Failures are reported as those of file.h are, and the caller goes on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file.h"

namespace platform {

// Opens hostPath for reading from its start and writing at its end, created
// when missing, never through a link; only a regular file with one link is
// taken. Through the directory the run holds for it, if any.
bool OpenHostFileForAppend(File& file, const std::string& hostPath);

// Up to limit bytes of a file that may vanish at any moment (another
// program's flag), and which file it was; nullopt when it cannot be read.
// Reports nothing.
struct PeekedFile {
  std::string bytes;
  FileIdentity identity;
};
std::optional<PeekedFile> PeekHostFile(const std::string& hostPath, std::size_t limit);

// Deletes hostPath while it still leads to the file that was peeked (same
// device and inode), so that a flag another program took meanwhile under
// the name stays; false, unreported, when it leads elsewhere or nowhere.
bool DeletePeekedFile(const std::string& hostPath, const FileIdentity& peeked);

// Makes the mailer's directory when missing and holds it for the run, so
// that every later step on a file in it goes through the directory opened
// here: never through a link at its name, then or later. A link there, or
// anything but a directory, is refused and reported; nothing is made
// through it.
bool HoldMailerDirectory(const std::string& hostPath);

// The names of the regular files in a host directory (links left out), in
// byte order, listed through the descriptor the run holds for it, if any;
// nullopt after a failure.
std::optional<std::vector<std::string>> ListRegularFiles(const std::string& hostDir);

// Which regular file hostPath names in the directory the run holds (its
// name not followed through a link); nullopt for anything else. Reports
// nothing.
std::optional<FileIdentity> HeldFileIdentity(const std::string& hostPath);

// True when absolutePath, walked afresh (its last component not followed
// through a link), leads to that very file: same device and inode.
bool LeadsTo(const std::string& absolutePath, const FileIdentity& file);

// The absolute path of a directory, as the system resolves it now, links
// followed.
std::optional<std::string> AbsoluteHostDirectory(const std::string& hostDir);

}  // namespace platform
