// The directories a run works in, held open from their first use: each
// opened once, so that every later step names its files relative to the
// descriptor, and its listing kept (by a watch, or while one fstat of the
// descriptor shows it unchanged) and in step with our own changes, so that
// a name is found without listing the directory again.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <string_view>

struct stat;

namespace platform {

struct RunDirectory;

// The directory the caller's text for it (a DOS directory as written) names,
// when the run holds it already; otherwise nullptr.
RunDirectory* FindHeldDirectory(std::string_view directoryText);
// Opens and holds the directory host for directoryText; another text for a
// directory held already shares it. nullptr when it cannot be opened
// (missing, not a directory, not readable): nothing is held then, and a
// later use tries again.
RunDirectory* HoldDirectory(std::string_view directoryText, std::string host);
const std::string& HeldHostPath(const RunDirectory& dir);
// Holds the directory opened as fd under its host path, which the caller
// opened as it must be (never through a link); fd is the held one's from
// then on, or closed. False, fd closed, when the run holds another
// directory under that path already.
bool HoldOpenedDirectory(const std::string& host, int fd);

// The exact name when the directory's listing holds it, otherwise its first
// case-insensitive match in byte order; nullptr for neither. lookAgainOnMiss:
// a name the kept listing lacks is looked for in a fresh listing.
const std::string* FindHeldName(RunDirectory& dir, std::string_view name, bool lookAgainOnMiss);

// A host path cut at its last "/": the directory part ("." for a bare
// name) and the last component, both into the path.
struct HostParts {
  std::string_view directory;
  std::string_view last;
};
HostParts SplitHostPath(std::string_view hostPath);

// Where a host path lies for the *at system calls: the descriptor of its
// directory when the run holds one, with the name in it; otherwise AT_FDCWD
// with the whole path.
// The name points into hostPath (its last component, or the whole path),
// which must outlive it.
struct PathAt {
  int dirFd;
  const char* name;
};
PathAt HostPathAt(const std::string& hostPath);
PathAt HostPathAt(std::string&& hostPath) = delete;  // would point into a temporary

// The descriptor the run holds for the directory of hostPath, or -1.
int HeldDirectoryDescriptor(const std::string& hostPath);

// A listing of a directory, read through dirFd when it is one (-1: opened
// by hostDir); nullptr with errno set after a failure. Closed by closedir.
DIR* OpenListing(int dirFd, const std::string& hostDir);

// For a series of changes of the run's own in one directory, one after the
// other (a group's packets named): the watch is read once, here, and the
// listing then taken as it stands, our own changes noted in it as they are
// made, until LetListingsFollowTheWatch. What another program changed there
// meanwhile is learned at the first lookup after; an exact name it took is
// still refused by the exclusive create or the rename.
void HoldListingStill(RunDirectory& dir);
void LetListingsFollowTheWatch();

// Closes the directories the run holds and forgets their listings: at the
// start and end of a run, since relative paths and directories may mean
// others the next time.
void ForgetDirectories();

// The *at system calls on a host path, through HostPathAt; the name itself
// is never followed by LstatAt.
int OpenAt(const std::string& hostPath, int flags, mode_t mode = 0);
int UnlinkAt(const std::string& hostPath);
int LstatAt(const std::string& hostPath, struct stat& info);

// Keeps the case-insensitive lookup in step with names this process adds
// or removes, so that a directory need not be listed again after each one.
void NoteNameAdded(const std::string& hostPath);
void NoteNameRemoved(const std::string& hostPath);
void NoteNameRenamed(const std::string& fromHostPath, const std::string& toHostPath);

}  // namespace platform
