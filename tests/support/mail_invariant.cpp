#include "support/mail_invariant.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderSize = 190;
constexpr std::size_t kPacketHeaderSize = 58;
constexpr std::uint16_t kSentBit = 0x0008;
constexpr std::uint16_t kPacketMask = 0x7413;  // the bits FTS-0001 keeps in a packed message

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::optional<std::string> ReadIfPresent(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return ReadFile(path);
}

// Regular files directly in a directory, or under it with their relative
// paths; an absent directory holds none.
std::map<std::string, std::string> FilesIn(const fs::path& dir, bool recursive) {
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return files;
  auto take = [&](const fs::directory_entry& entry) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).generic_string()] = ReadFile(entry.path());
  };
  if (recursive) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) take(entry);
  } else {
    for (const auto& entry : fs::directory_iterator(dir)) take(entry);
  }
  return files;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::uint16_t Word(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// A packed message as a key of every field it carries.
std::string PackedKey(const std::vector<std::uint16_t>& words, const std::string& dateTime,
                      const std::vector<std::string>& texts) {
  std::string key;
  for (std::uint16_t word : words) key += std::to_string(word) + ",";
  key += std::to_string(dateTime.size()) + ":" + dateTime;
  for (const std::string& text : texts) key += std::to_string(text.size()) + ":" + text;
  return key;
}

// What a packet holds of a name field: its text up to the first NUL,
// without edge blanks, at most limit characters.
std::string PackedName(const std::string& field, std::size_t limit) {
  std::string text = field.substr(0, field.find('\0'));
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.size() > limit) text.resize(limit);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The key a stored message has once packed; none for a file too short to be one.
std::optional<std::string> StoredKey(const std::string& stored) {
  if (stored.size() < kHeaderSize) return std::nullopt;
  std::string dateTime = stored.substr(144, 20);
  dateTime.back() = '\0';
  const std::string body = stored.substr(kHeaderSize);
  return PackedKey({Word(stored, 168), Word(stored, 166), Word(stored, 172), Word(stored, 174),
                    static_cast<std::uint16_t>(Word(stored, 186) & kPacketMask), Word(stored, 170)},
                   dateTime,
                   {PackedName(stored.substr(36, 36), 35), PackedName(stored.substr(0, 36), 35),
                    PackedName(stored.substr(72, 72), 71), body.substr(0, body.find('\0'))});
}

// The keys of a complete Type 2 packet: its header, packed messages each
// with its seven words, 20-byte date and four NUL-ended texts within the
// FTS-0001 limits, and the end-of-packet word as its last two bytes.
std::optional<std::vector<std::string>> ReadPacket(const std::string& bytes) {
  if (bytes.size() < kPacketHeaderSize + 2 || Word(bytes, 18) != 2) return std::nullopt;
  std::vector<std::string> keys;
  std::size_t at = kPacketHeaderSize;
  for (;;) {
    if (at + 2 > bytes.size()) return std::nullopt;
    const std::uint16_t type = Word(bytes, at);
    if (type == 0) {
      if (at + 2 != bytes.size()) return std::nullopt;
      return keys;
    }
    if (type != 2 || at + 36 > bytes.size()) return std::nullopt;
    std::vector<std::uint16_t> words;
    for (std::size_t k = 0; k < 6; ++k) words.push_back(Word(bytes, at + 2 + 2 * k));
    const std::string dateTime = bytes.substr(at + 14, 20);
    at += 34;
    std::vector<std::string> texts;
    for (std::size_t limit : {36u, 36u, 72u, 0u}) {
      const std::size_t nul = bytes.find('\0', at);
      if (nul == std::string::npos) return std::nullopt;
      if (limit != 0 && nul - at + 1 > limit) return std::nullopt;
      texts.push_back(bytes.substr(at, nul - at));
      at = nul + 1;
    }
    // Stored order is to, from, subject; the key lists them so too.
    keys.push_back(PackedKey(words, dateTime, texts));
  }
}

bool EndsWithPkt(const std::string& name) {
  return name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".PKT";
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A field rewritten by the dispatch's cut: the same up to its first NUL,
// blanks after it.
bool IsCutOf(const std::string& before, const std::string& after) {
  if (before == after) return true;
  const auto nul = before.find('\0');
  if (nul == std::string::npos || after.compare(0, nul + 1, before, 0, nul + 1) != 0) return false;
  return after.find_first_not_of(' ', nul + 1) == std::string::npos;
}

// The stored message with the Sent bit it lacked, and nothing else changed
// but the cut of toUserName and subject.
bool IsSentMarkOf(const std::string& before, const std::string& after) {
  if (before.size() != after.size() || before.size() < kHeaderSize) return false;
  if ((Word(before, 186) & kSentBit) != 0 || Word(after, 186) != (Word(before, 186) | kSentBit)) return false;
  if (before.compare(0, 36, after, 0, 36) != 0) return false;
  if (!IsCutOf(before.substr(36, 36), after.substr(36, 36))) return false;
  if (!IsCutOf(before.substr(72, 72), after.substr(72, 72))) return false;
  return before.compare(144, 42, after, 144, 42) == 0 && before.compare(188, std::string::npos, after, 188) == 0;
}

// The bundle a stored message announces, by the file name its subject ends in.
std::string AnnouncedName(const std::string& stored) {
  if (stored.size() < kHeaderSize) return {};
  const std::string subject = stored.substr(72, 72);
  return Upper(FileNameOf(PackedName(subject, 72)));
}

}  // namespace

MailSnapshot TakeMailSnapshot(const MailDirs& dirs) {
  const fs::path root = dirs.root;
  MailSnapshot snapshot;
  snapshot.dirs = dirs;
  for (auto& [name, bytes] : FilesIn(root / dirs.netmail, false)) {
    if (name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".MSG") snapshot.messages[name] = std::move(bytes);
  }
  snapshot.bundles = FilesIn(root / dirs.packets, true);
  snapshot.outbound = FilesIn(root / dirs.outbound, false);
  // The node's record is the program's own: it changes with every run.
  std::erase_if(snapshot.outbound, [](const auto& file) { return file.first.rfind(".netship-record", 0) == 0; });
  if (!dirs.outside.empty()) snapshot.outside = FilesIn(root / dirs.outside, true);
  return snapshot;
}

MailReport CheckMailInvariant(const MailSnapshot& before, bool deleteOff) {
  const fs::path root = before.dirs.root;
  MailReport report;
  auto outbound = FilesIn(root / before.dirs.outbound, false);
  std::erase_if(outbound, [](const auto& file) { return file.first.rfind(".netship-record", 0) == 0; });

  // Bundle copies by upper-case name, as the outbound directory holds them.
  std::map<std::string, std::string> outboundByName;
  for (const auto& [name, bytes] : outbound) outboundByName[Upper(name)] = bytes;

  std::map<std::string, std::string> bundleByName;
  for (const auto& [path, bytes] : before.bundles) bundleByName[Upper(FileNameOf(path))] = bytes;

  std::map<std::string, int> packedCount;
  for (const auto& [name, bytes] : outbound) {
    const auto waiting = before.outbound.find(name);
    if (waiting != before.outbound.end() && waiting->second != bytes) {
      ++report.overwritten;
      report.problems.push_back("overwritten: " + name);
    }
    if (EndsWithPkt(name)) {
      const auto keys = ReadPacket(bytes);
      if (!keys) {
        ++report.partialPackets;
        report.problems.push_back("partial packet: " + name + " (" + std::to_string(bytes.size()) + " bytes)");
        continue;
      }
      ++report.packets;
      for (const std::string& key : *keys) ++packedCount[key];
      continue;
    }
    if (waiting != before.outbound.end()) continue;
    const auto bundle = bundleByName.find(Upper(name));
    if (bundle != bundleByName.end()) {
      if (bundle->second != bytes) {
        ++report.partialTargets;
        report.problems.push_back("partial bundle copy: " + name + " (" + std::to_string(bytes.size()) + " of " +
                                  std::to_string(bundle->second.size()) + " bytes)");
      }
      continue;
    }
    // A file a killed run was still writing under its working name: never
    // under a name the uplink collects, and removed by a later run.
    if (name.rfind(".netship-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      ++report.workingFiles;
      continue;
    }
    ++report.otherFiles;
    report.problems.push_back("unexpected file in outbound: " + name);
  }
  for (const auto& [name, bytes] : before.outbound) {
    if (outbound.count(name) == 0) {
      ++report.overwritten;
      report.problems.push_back("gone from outbound: " + name);
    }
  }

  std::set<std::string> movedBundles;
  for (const auto& [path, bytes] : before.bundles) {
    if (bytes.empty()) continue;
    const std::string name = Upper(FileNameOf(path));
    const auto copy = outboundByName.find(name);
    const auto source = ReadIfPresent(root / before.dirs.packets / path);
    if (copy != outboundByName.end() && copy->second == bytes) {
      ++report.bundlesMoved;
      movedBundles.insert(name);
    } else if (source && *source == bytes) {
      ++report.bundlesWaiting;
    } else {
      ++report.bundlesLost;
      report.problems.push_back("bundle lost: " + path);
    }
  }

  std::set<std::string> ownKeys;
  for (const auto& [name, bytes] : before.messages) {
    const auto key = StoredKey(bytes);
    if (key && !ownKeys.insert(*key).second) report.problems.push_back("not told apart from another message: " + name);
    const int packed = key ? packedCount[*key] : 0;
    const auto now = ReadIfPresent(root / before.dirs.netmail / name);
    auto problem = [&](const std::string& what) { report.problems.push_back(what + ": " + name); };
    if (now && *now == bytes) {
      if (packed == 0) {
        ++report.kept;
      } else {
        ++report.duplicates;  // the next run packs it again
        if (packed > 1) ++report.inTwoPackets;
      }
    } else if (now && deleteOff && IsSentMarkOf(bytes, *now)) {
      if (packed == 1) {
        ++report.packedOnce;
      } else if (packed > 1) {
        ++report.duplicates;
        ++report.inTwoPackets;
      } else {
        ++report.lost;
        problem("marked Sent but in no packet");
      }
    } else if (now) {
      ++report.altered;
      problem("changed on disk");
    } else if (packed == 1) {
      ++report.packedOnce;
    } else if (packed > 1) {
      ++report.duplicates;
      ++report.inTwoPackets;
    } else if (movedBundles.count(AnnouncedName(bytes)) != 0) {
      ++report.announcementsDone;
    } else {
      ++report.lost;
      problem("lost");
    }
  }
  for (const auto& [key, count] : packedCount) {
    if (ownKeys.count(key) == 0) report.strayPackets += count;
  }

  // Read through the outside directory's own names: a link in the mail
  // that leads here must have led nothing there.
  const auto outsideNow = before.dirs.outside.empty() ? std::map<std::string, std::string>{}
                                                      : FilesIn(root / before.dirs.outside, true);
  for (const auto& [path, bytes] : before.outside) {
    const auto now = outsideNow.find(path);
    if (now != outsideNow.end() && now->second == bytes) continue;
    ++report.outsideChanged;
    report.problems.push_back("outside file changed: " + path);
  }
  return report;
}

bool NoHarm(const MailReport& r) {
  return r.lost + r.altered + r.bundlesLost + r.partialPackets + r.partialTargets + r.overwritten + r.otherFiles +
             r.outsideChanged ==
         0;
}

std::string Describe(const MailReport& r) {
  std::ostringstream text;
  text << "kept " << r.kept << ", packed once " << r.packedOnce << ", duplicates " << r.duplicates
       << " (in two packets " << r.inTwoPackets << "), lost "
       << r.lost << ", altered " << r.altered << ", announcements done " << r.announcementsDone
       << "; bundles waiting " << r.bundlesWaiting << ", moved " << r.bundlesMoved << ", lost " << r.bundlesLost
       << "; packets " << r.packets << ", partial " << r.partialPackets << ", stray " << r.strayPackets
       << "; partial bundle copies " << r.partialTargets << ", overwritten " << r.overwritten << ", other files "
       << r.otherFiles << ", working files " << r.workingFiles << ", outside changed " << r.outsideChanged;
  for (const std::string& problem : r.problems) text << "\n  " << problem;
  return text.str();
}
