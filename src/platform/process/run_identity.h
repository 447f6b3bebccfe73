// Whose rights a run works with. Started as root, a run takes those of the
// owner of its outbound directory, as mail delivery programs take the
// recipient's: whoever may write the mail directories can then make it do
// nothing they could not do themselves, and what it makes is theirs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// True when the process has root's rights now.
bool RunsAsRoot();

struct RunIdentity {
  // False where the run keeps the rights it has: not started as root, or
  // over a directory of root's.
  bool taken = false;
  uid_t user = 0;
  gid_t group = 0;             // the user's group; without a passwd entry, the directory's
  std::vector<gid_t> groups;   // every group of the user's; none without a passwd entry
  std::string name;            // empty without a passwd entry
};

// The identity a run takes for the directory hostDir: its owner's, asked
// of the descriptor the run holds for it (links followed where it holds
// none). nullopt when it cannot be told (the directory or the user
// database cannot be read), with the reason.
std::optional<RunIdentity> OwnerIdentity(const std::string& hostDir, std::string& reason);

// Takes it: the groups, the group, then the user, and checks that no id of
// root's is left, real, effective or saved. False with the reason when a
// step fails: the process may hold part of it and must not go on.
bool TakeIdentity(const RunIdentity& identity, std::string& reason);

// "ftn (uid 105, gid 110, groups 110,120)", for the lines that tell it.
std::string IdentityText(const RunIdentity& identity);

}  // namespace platform
