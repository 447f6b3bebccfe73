#include "platform/process/run_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/directories/held_directories.h"

namespace platform {

namespace {

// The user's passwd entry: false with err when the database could not be
// asked, true with found null when it has no entry for uid.
bool LookUpUser(uid_t uid, passwd& entry, std::vector<char>& buffer, passwd*& found, int& err) {
  buffer.resize(16384);
  for (;;) {
    err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (err != ERANGE || buffer.size() > (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  // Some systems say "no such entry" with an error number.
  if (err == ENOENT || err == ESRCH) err = 0, found = nullptr;
  return err == 0;
}

std::vector<gid_t> GroupsOf(const char* name, gid_t group) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name, group, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
  }
}

bool OnlyRootMayWrite(const struct stat& info) {
  const bool othersWrite = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
  return info.st_uid == 0 && (!othersWrite || (info.st_mode & S_ISVTX) != 0);
}

// Whether only root may change where path leads: every directory on the
// way is root's and no one else may write it (or it is sticky), and every
// link on the way leads on by such a way. Otherwise untrusted names the
// first place another user could turn. found: the directory it leads to.
bool OnlyRootMayTurn(const std::string& path, std::string& untrusted, struct stat& found, int links = 0) {
  std::string rest = path;
  if (rest.empty() || rest.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return untrusted = ".", false;
    rest = std::string(cwd) + "/" + rest;
  }
  std::string current = "/";
  for (;;) {
    if (::lstat(current.c_str(), &found) != 0 || !S_ISDIR(found.st_mode) || !OnlyRootMayWrite(found)) {
      return untrusted = current, false;
    }
    const std::size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) return true;
    rest.erase(0, start);
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string part = rest.substr(0, end);
    rest.erase(0, end);
    if (part == ".") continue;
    if (part == "..") {
      current = current.substr(0, std::max<std::size_t>(current.rfind('/'), 1));
      continue;
    }
    const std::string next = current == "/" ? "/" + part : current + "/" + part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) return untrusted = next, false;
    if (S_ISLNK(info.st_mode)) {
      // The link itself lies in a directory only root may write: where it
      // leads is walked the same way.
      char target[PATH_MAX];
      const ssize_t size = ::readlink(next.c_str(), target, sizeof target - 1);
      if (size < 0 || links >= 40) return untrusted = next, false;
      const std::string to(target, static_cast<std::size_t>(size));
      return OnlyRootMayTurn((to.front() == '/' ? to : current + "/" + to) + rest, untrusted, found, links + 1);
    }
    current = next;
  }
}

std::string Ids(const std::vector<gid_t>& ids) {
  std::string text;
  for (const gid_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

}  // namespace

bool RunsAsRoot() { return ::geteuid() == 0; }

std::optional<RunIdentity> OwnerIdentity(const std::string& hostDir, std::string& reason) {
  struct stat info {};
  const int held = HeldDirectoryDescriptor(hostDir + "/");
  if ((held >= 0 ? ::fstat(held, &info) : ::stat(hostDir.c_str(), &info)) != 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) {
    reason = "not a directory";
    return std::nullopt;
  }
  RunIdentity identity;
  if (!RunsAsRoot()) return identity;
  if (info.st_uid == 0) {
    // Root stays root only over a directory no other user can put in its
    // way: a link or directory of theirs on the path could lead a root run
    // into any directory of root's.
    std::string untrusted;
    struct stat walked {};
    if (!OnlyRootMayTurn(hostDir, untrusted, walked) || walked.st_dev != info.st_dev || walked.st_ino != info.st_ino) {
      reason = "it belongs to root, but another user may change " + (untrusted.empty() ? hostDir : untrusted) +
               " on the way to it";
      return std::nullopt;
    }
    return identity;
  }
  identity.taken = true;
  identity.user = info.st_uid;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer;
  int err = 0;
  // A database that cannot be asked is no answer: its groups are unknown.
  if (!LookUpUser(info.st_uid, entry, buffer, found, err)) {
    reason = std::string("the user database cannot be read: ") + std::strerror(err);
    return std::nullopt;
  }
  if (found == nullptr) {
    identity.group = info.st_gid;
    return identity;
  }
  identity.name = found->pw_name;
  identity.group = found->pw_gid;
  identity.groups = GroupsOf(found->pw_name, found->pw_gid);
  return identity;
}

bool TakeIdentity(const RunIdentity& identity, std::string& reason) {
  if (!identity.taken) return true;
  // The groups first and the user last: once the user is taken, nothing
  // else may be changed.
  if (::setgroups(identity.groups.size(), identity.groups.data()) != 0 || ::setgid(identity.group) != 0 ||
      ::setuid(identity.user) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  uid_t realUser = 0, effectiveUser = 0, savedUser = 0;
  gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
  std::vector<gid_t> groups(identity.groups.size() + 1);
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
  std::vector<gid_t> wanted = identity.groups;
  for (std::vector<gid_t>* ids : {&groups, &wanted}) {
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
  const bool kept = ::getresuid(&realUser, &effectiveUser, &savedUser) == 0 &&
                    ::getresgid(&realGroup, &effectiveGroup, &savedGroup) == 0 && count >= 0 &&
                    realUser == identity.user && effectiveUser == identity.user && savedUser == identity.user &&
                    realGroup == identity.group && effectiveGroup == identity.group &&
                    savedGroup == identity.group && groups == wanted;
  if (!kept) reason = "the system left the process other ids";
  return kept;
}

std::string IdentityText(const RunIdentity& identity) {
  const std::string ids = "uid " + std::to_string(identity.user) + ", gid " + std::to_string(identity.group);
  if (identity.name.empty()) return "a user with no passwd entry (" + ids + ", no other groups)";
  return identity.name + " (" + ids + ", groups " + Ids(identity.groups) + ")";
}

}  // namespace platform
