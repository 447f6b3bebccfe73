#include "platform/directories/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/directories/dos_path.h"
#include "platform/error_codes.h"
#include "platform/fault_seam.h"
#include "platform/directories/held_directories.h"

namespace platform {

namespace {

constexpr int kNulPattern = -1;
constexpr int kDirectoryAttribute = 0x10;

// The find-data area: the listing is taken whole when it starts, so file
// work between two calls (messages deleted, packets created) cannot disturb
// it.
struct Entry {
  std::string name;      // 8.3, upper case: as a DOS listing presents it
  std::string hostName;  // as it stands on disk
};

struct Listing {
  std::string hostDir;
  std::vector<Entry> entries;
  std::size_t current = 0;  // index of the current entry; entries.size(): none
};

Listing listing;


// The characters a DOS file name may hold; names with others (blanks,
// non-ASCII bytes, "+,;=[]") could not be named back through DOS paths.
bool IsDosNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Base of 1-8 characters, optionally a dot and 1-3 characters; no second dot.
bool FitsEightDotThree(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  for (char c : base) {
    if (!IsDosNameCharacter(c)) return false;
  }
  for (char c : extension) {
    if (!IsDosNameCharacter(c)) return false;
  }
  return true;
}

// A name part in its fixed-width DOS form: upper case, blank-filled; in a
// pattern "*" turns the rest of the part into "?".
std::string FixedPart(std::string_view part, std::size_t width) {
  std::string fixed(width, ' ');
  for (std::size_t i = 0; i < part.size() && i < width; ++i) {
    if (part[i] == '*') {
      for (std::size_t j = i; j < width; ++j) fixed[j] = '?';
      break;
    }
    fixed[i] = AsciiUpper(part[i]);
  }
  return fixed;
}

// Base and extension blank-filled to 8 + 3 characters.
std::string FixedName(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  return FixedPart(name.substr(0, dot), 8) + FixedPart(extension, 3);
}

// DOS wildcard matching: "?" stands for any character or none.
bool Matches(const std::string& fixedPattern, const std::string& fixedName) {
  for (std::size_t i = 0; i < fixedPattern.size(); ++i) {
    if (fixedPattern[i] != '?' && fixedPattern[i] != fixedName[i]) return false;
  }
  return true;
}

// Regular files always; directories only when the mask asks for them.
// Links are not followed: a DOS directory holds no links.
bool HasListedType(DIR* dir, const dirent& entry, int attributeMask) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN || type == DT_LNK) {
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
  }
  if (type == DT_REG) return true;
  return type == DT_DIR && (attributeMask & kDirectoryAttribute) != 0;
}

int ListingCodeForErrno(int err) { return (err == ENOENT || err == ENOTDIR) ? kQueryPathNotFound : kQueryNoMoreFiles; }

}  // namespace

int FindFirstMatch(std::string_view pattern, int attributeMask) {
  ForgetListing();
  if (pattern.empty()) return kNulPattern;

  const std::string dosPattern = BackslashSeparators(std::string(pattern));
  auto split = dosPattern.rfind('\\');
  if (split == std::string::npos && dosPattern.size() >= 2 && dosPattern[1] == ':') split = 1;
  const std::string directoryPart = split == std::string::npos ? std::string{} : dosPattern.substr(0, split + 1);
  const std::string namePattern = split == std::string::npos ? dosPattern : dosPattern.substr(split + 1);
  const std::string hostDir = directoryPart.empty() ? std::string(".") : HostPath(directoryPart);

  if (int err = TakeFault(FileOp::List, hostDir)) return ListingCodeForErrno(err);
  // Through the descriptor the run holds for the directory, when it does.
  DIR* dir = OpenListing(HeldDirectoryDescriptor(hostDir + "/."), hostDir);
  if (dir == nullptr) return ListingCodeForErrno(errno);
  listing.hostDir = hostDir;
  const std::string fixedPattern = FixedName(namePattern);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!FitsEightDotThree(name)) continue;  // dot files included: their base is empty
    if (!Matches(fixedPattern, FixedName(name))) continue;
    if (!HasListedType(dir, *entry, attributeMask)) continue;
    listing.entries.push_back({UpperCase(name), std::string(name)});
  }
  ::closedir(dir);
  return listing.entries.empty() ? kQueryNoMoreFiles : 0;
}

int FindNextMatch() {
  if (listing.current >= listing.entries.size()) return kQueryNoMoreFiles;
  ++listing.current;
  if (listing.current < listing.entries.size()) return 0;
  // A search run to its end holds nothing more: its names are let go.
  listing = Listing{};
  return kQueryNoMoreFiles;
}

int FoundName(char* buffer, std::size_t bufferSize) {
  if (bufferSize < 12) return -1;
  if (listing.current >= listing.entries.size()) return 0;
  const std::string& name = listing.entries[listing.current].name;
  std::memcpy(buffer, name.data(), name.size());
  return static_cast<int>(name.size());
}

void ForgetListing() { listing = Listing{}; }

std::string FoundHostPath() {
  if (listing.current >= listing.entries.size()) return {};
  return listing.hostDir + "/" + listing.entries[listing.current].hostName;
}

}  // namespace platform
