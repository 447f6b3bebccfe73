/*
 * Turns steps into sealed one-line entries and replays such lines, in the order they stand, into a
 * RecordContent. Writing goes through Escaped and Sealed; ReadRecordText takes the same path
 * backwards, through CheckedBody, then Words and Unescaped inside ApplyEntry. The head must come
 * first, and each entry after it works on what the entries before it left, so the order of lines
 * is part of their meaning. AddNames, RemoveNames and LetGroupGo serve both this replay and the
 * content node_record.cpp keeps in memory, so a change to one of them changes both.
 */
#include "record/record_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cstdio>
#include <optional>

namespace {

constexpr std::string_view kMagic = "NETSHIP-RECORD";
// HeadIsOurs refuses a head with another version, so such a record reads as Damaged and is set
// aside by ReadNodeRecord.
constexpr std::string_view kVersion = "1";
constexpr std::int32_t kLastName = 999999;
// Splits a name into its two leading digits and the four below them: 129999 falls under 12, 130000
// under 13.
constexpr std::int32_t kNamesPerLead = 10000;

// Paths go into a line as one word: blanks, control bytes and "%" as %XX.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Unsigned, since a byte from 0x80 up would be negative where char is signed and pass for a
    // control byte; as it is, those bytes stay unescaped. "a b%" becomes "a%20b%25".
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Takes capital digits only, the form Escaped writes; anything else gives -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of Escaped; nullopt for a "%" without two hex digits after it. An empty word gives
// an empty string, so callers that need a name test for that themselves.
std::optional<std::string> Unescaped(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out.push_back(word[i]);
      continue;
    }
    // Both digits must lie inside the word: in "a%20" the "%" is at 1 and 1 + 2 < 4, while "a%2"
    // has only 3 characters and is refused.
    if (i + 2 >= word.size()) return std::nullopt;
    const int high = HexValue(word[i + 1]);
    const int low = HexValue(word[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The check covers the line without the blank before it, and is padded to eight digits because
// CheckedBody accepts no other length. The line must hold no newline of its own, which Escaped
// sees to for paths.
std::string Sealed(std::string line) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(line)));
  return line + crc;
}

std::string MarkWords(const FileMark& mark) {
  return std::to_string(mark.device) + " " + std::to_string(mark.inode) + " " + std::to_string(mark.size) + " " +
         std::to_string(mark.modifiedSeconds) + " " + std::to_string(mark.modifiedNanoseconds);
}

// Gives at least one word, an empty one for an empty line, so words[0] always exists. Blanks are
// not run together: an empty path still takes its place between two blanks, and the words after it
// keep their index. The words point into line and must not outlive its bytes.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

template <typename Number>
bool ReadNumber(std::string_view word, Number& value) {
  // The whole word has to be the number: "12x", a leading "+" and a value too large for Number all
  // fail. value may have been changed even then, as "12x" stores 12.
  if (word.empty()) return false;
  const auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), value);
  return err == std::errc{} && end == word.data() + word.size();
}

// Reads five words from at on without checking that they exist; callers compare the word count
// first.
bool ReadMark(const std::vector<std::string_view>& words, std::size_t at, FileMark& mark) {
  return ReadNumber(words[at], mark.device) && ReadNumber(words[at + 1], mark.inode) &&
         ReadNumber(words[at + 2], mark.size) && ReadNumber(words[at + 3], mark.modifiedSeconds) &&
         ReadNumber(words[at + 4], mark.modifiedNanoseconds);
}

bool SameLead(std::int32_t a, std::int32_t b) { return a / kNamesPerLead == b / kNamesPerLead; }

bool ValidSpan(std::int32_t first, std::int32_t last) {
  return first >= 0 && first <= last && last <= kLastName && SameLead(first, last);
}

// A line without its end and check, or nullopt when the check fails.
std::optional<std::string_view> CheckedBody(std::string_view line) {
  // The last blank is the one Sealed put before the check; those further left belong to the body.
  const std::size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos || line.size() - blank - 1 != 8) return std::nullopt;
  std::uint32_t crc = 0;
  const std::string_view hex = line.substr(blank + 1);
  const auto [end, err] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
  if (err != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
  const std::string_view body = line.substr(0, blank);
  if (Crc32(body) != crc) return std::nullopt;
  return body;
}

// Applies one checked entry; false for one that is no entry.
bool ApplyEntry(std::string_view body, RecordContent& content) {
  // Each kind is tested together with its word count, which is what makes the fixed indexes below
  // valid. An entry is parsed in full before content is touched, so a false return leaves content
  // as it was.
  const std::vector<std::string_view> words = Words(body);
  const std::string_view kind = words[0];
  if (kind == "N" && words.size() == 4) {
    NameSpan span;
    if (!ReadNumber(words[1], span.first) || !ReadNumber(words[2], span.last) || !ReadNumber(words[3], span.usedAt) ||
        !ValidSpan(span.first, span.last)) {
      return false;
    }
    AddNames(content.names, span);
    return true;
  }
  if (kind == "F" && words.size() == 3) {
    std::int32_t first = 0, last = 0;
    if (!ReadNumber(words[1], first) || !ReadNumber(words[2], last) || !ValidSpan(first, last)) return false;
    RemoveNames(content.names, first, last);
    return true;
  }
  // Fourteen words: the kind, copy and source, five for the source's mark, the message path at 8
  // and five for its mark.
  if (kind == "B" && words.size() == 14) {
    BundleStep step;
    const auto copy = Unescaped(words[1]);
    const auto source = Unescaped(words[2]);
    const auto message = Unescaped(words[8]);
    if (!copy || !source || !message || copy->empty() || !ReadMark(words, 3, step.source) ||
        !ReadMark(words, 9, step.message)) {
      return false;
    }
    step.copyName = *copy;
    step.sourceHostPath = *source;
    step.messageHostPath = *message;
    // A second entry for the same copy replaces the first, as RecordBundleStep does in memory.
    std::erase_if(content.bundles, [&](const BundleStep& b) { return b.copyName == step.copyName; });
    content.bundles.push_back(std::move(step));
    return true;
  }
  // Without its last word (the attribute) a step of an older record goes
  // as normal mail.
  if (kind == "P" && (words.size() == 12 || words.size() == 13)) {
    PacketStep step;
    const auto working = Unescaped(words[1]);
    const auto packet = Unescaped(words[2]);
    const auto message = Unescaped(words[5]);
    if (!working || !packet || !message || working->empty() || packet->empty() || !ReadNumber(words[3], step.size) ||
        !ReadNumber(words[4], step.crc) || !ReadMark(words, 6, step.message) || (words[11] != "K" && words[11] != "M")) {
      return false;
    }
    step.workingName = *working;
    step.packetName = *packet;
    step.messageHostPath = *message;
    step.kill = words[11] == "K";
    // A value that does not fit the 16 bits of attribute refuses the entry; with twelve words it
    // stays 0.
    if (words.size() == 13 && !ReadNumber(words[12], step.attribute)) return false;
    content.packets.push_back(std::move(step));
    return true;
  }
  if (kind == "G" && words.size() <= 2) {
    std::size_t kept = 0;
    if (words.size() == 2 && !ReadNumber(words[1], kept)) return false;
    // The oldest steps go and the last kept ones stay: "G 2" over five steps removes the first
    // three, a bare "G" all of them. The min keeps the start of the range from falling before
    // begin() when kept exceeds what is held.
    content.packets.erase(content.packets.begin(),
                          content.packets.end() - static_cast<std::ptrdiff_t>(std::min(kept, content.packets.size())));
    return true;
  }
  if (kind == "U" && words.size() == 2) {
    const auto working = Unescaped(words[1]);
    if (!working) return false;
    LetGroupGo(content.packets, *working);
    return true;
  }
  if (kind == "D" && words.size() == 2) {
    const auto copy = Unescaped(words[1]);
    if (!copy) return false;
    std::erase_if(content.bundles, [&](const BundleStep& b) { return b.copyName == *copy; });
    return true;
  }
  // An unknown kind or a wrong word count ends up here, and ReadRecordText then gives up the whole
  // record, not just the line.
  return false;
}

// True for any well-formed head, also that of another directory; foreign tells the two apart and
// is set only on true. Device, inode and path must all match, so a directory made anew at the same
// path counts as foreign.
bool HeadIsOurs(std::string_view body, const OutboundIdentity& outbound, bool& foreign) {
  const std::vector<std::string_view> words = Words(body);
  if (words.size() != 5 || words[0] != kMagic || words[1] != kVersion) return false;
  OutboundIdentity read;
  const auto path = Unescaped(words[4]);
  if (!ReadNumber(words[2], read.device) || !ReadNumber(words[3], read.inode) || !path) return false;
  read.realPath = *path;
  foreign = !(read == outbound);
  return true;
}

}  // namespace

// CRC-32 (IEEE, reflected 0xEDB88320), eight bytes a step: table k gives the
// CRC of a byte followed by k zero bytes, so the eight lookups of a step fold
// its bytes at once. Every packet's bytes pass through here.
std::uint32_t Crc32(std::string_view bytes) {
  using Tables = std::array<std::array<std::uint32_t, 256>, 8>;
  // Built once, at the first call. Table 0 is the usual table for one byte; each further table
  // carries the one before it through one more zero byte.
  static const Tables tables = [] {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
  }();
  const auto byte = [&bytes](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  std::uint32_t crc = 0xFFFFFFFFU;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    // Put together by shifts, so the result does not depend on the host's byte order. The running
    // CRC is mixed into the first four bytes only. The byte at at has seven more behind it in the
    // step and so uses table 7, the last one table 0.
    const std::uint32_t low = crc ^ (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
    const std::uint32_t high = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
          tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
  }
  // The up to seven bytes left over go one at a time: "123456789" takes one step of eight and one
  // single byte, and gives CBF43926.
  for (; at < bytes.size(); ++at) crc = tables[0][(crc ^ byte(at)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFU;
}

std::string NamesLine(const NameSpan& span) {
  return Sealed("N " + std::to_string(span.first) + " " + std::to_string(span.last) + " " +
                std::to_string(span.usedAt));
}

std::string NamesFreedLine(std::int32_t first, std::int32_t last) {
  return Sealed("F " + std::to_string(first) + " " + std::to_string(last));
}

// The order of words here and in PacketLine must stay that of the indexes in ApplyEntry.
std::string BundleLine(const BundleStep& step) {
  return Sealed("B " + Escaped(step.copyName) + " " + Escaped(step.sourceHostPath) + " " + MarkWords(step.source) +
                " " + Escaped(step.messageHostPath) + " " + MarkWords(step.message));
}

std::string DoneLine(std::string_view copyName) { return Sealed("D " + Escaped(copyName)); }

std::string PacketLine(const PacketStep& step) {
  return Sealed("P " + Escaped(step.workingName) + " " + Escaped(step.packetName) + " " + std::to_string(step.size) +
                " " + std::to_string(step.crc) + " " + Escaped(step.messageHostPath) + " " + MarkWords(step.message) +
                (step.kill ? " K " : " M ") + std::to_string(step.attribute));
}

std::string GroupDoneLine(std::size_t kept) { return Sealed(kept == 0 ? "G" : "G " + std::to_string(kept)); }

std::string GroupUndoneLine(std::string_view firstWorkingName) { return Sealed("U " + Escaped(firstWorkingName)); }

void LetGroupGo(std::vector<PacketStep>& packets, std::string_view firstWorkingName) {
  // The group is the newest one; one whose lines never reached the record
  // lets nothing go.
  const auto first = std::find_if(packets.rbegin(), packets.rend(),
                                  [&](const PacketStep& step) { return step.workingName == firstWorkingName; });
  // base() of a reverse iterator is one past the element found, hence the prev: with steps a, b,
  // c, d and the name c, c and d are erased.
  if (first != packets.rend()) packets.erase(std::prev(first.base()), packets.end());
}

std::string RecordText(const OutboundIdentity& outbound, const RecordContent& content) {
  std::string text = Sealed(std::string(kMagic) + " " + std::string(kVersion) + " " + std::to_string(outbound.device) +
                            " " + std::to_string(outbound.inode) + " " + Escaped(outbound.realPath));
  for (const NameSpan& span : content.names) text += NamesLine(span);
  for (const BundleStep& step : content.bundles) text += BundleLine(step);
  // Packet steps keep their order, since G and U entries appended later cut the list by position.
  for (const PacketStep& step : content.packets) text += PacketLine(step);
  return text;
}

ReadRecord ReadRecordText(std::string_view bytes, const OutboundIdentity& outbound) {
  // The state starts as Damaged, so the plain returns below report that; empty input ends as
  // Damaged too.
  ReadRecord record;
  std::size_t start = 0;
  bool headRead = false;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const bool cut = end == std::string_view::npos;
    const std::string_view line = bytes.substr(start, end == std::string_view::npos ? bytes.npos : end - start);
    const std::optional<std::string_view> body = end == std::string_view::npos ? std::nullopt : CheckedBody(line);
    // A last line without its newline is never checked, even if its CRC is complete. A line that
    // has its newline but fails the check is Damaged wherever it stands, also at the end.
    if (!body) {
      // Only an append cut short by a crash leaves a last line without its
      // end; the entry it held announced a step that never came.
      record.state = headRead && cut ? RecordState::Cut : RecordState::Damaged;
      if (record.state == RecordState::Damaged) record.content = {};
      return record;
    }
    if (!headRead) {
      bool foreign = false;
      if (!HeadIsOurs(*body, outbound, foreign)) return record;
      if (foreign) {
        record.state = RecordState::Foreign;
        return record;
      }
      headRead = true;
    } else if (!ApplyEntry(*body, record.content)) {
      // Entries before the bad one were already applied; they are dropped so that no caller acts
      // on part of a record.
      record.content = {};
      return record;
    }
    start = end + 1;
  }
  record.state = headRead ? RecordState::Read : RecordState::Damaged;
  return record;
}

void ForgetOldNames(std::vector<NameSpan>& names, std::int64_t now) {
  // A span exactly a day old goes. One with a time after now, as when the clock was set back,
  // gives a negative age and stays.
  std::erase_if(names, [&](const NameSpan& span) { return now - span.usedAt >= kNameKeptSeconds; });
}

// Needs names ascending and apart, and leaves them so. One pass is enough: spans already passed
// over do not touch those merged later, so the grown span cannot reach back to them.
void AddNames(std::vector<NameSpan>& names, const NameSpan& span) {
  NameSpan merged = span;
  std::vector<NameSpan> kept;
  kept.reserve(names.size() + 1);
  for (const NameSpan& s : names) {
    // Neighbours count as touching: 120000-120255 and 120256-120511 become 120000-120511, while
    // 129999 and 130000 stay apart through SameLead.
    const bool touches = SameLead(s.first, merged.first) && s.first <= merged.last + 1 && merged.first <= s.last + 1;
    if (!touches) {
      kept.push_back(s);
      continue;
    }
    merged.first = std::min(merged.first, s.first);
    merged.last = std::max(merged.last, s.last);
    merged.usedAt = std::max(merged.usedAt, s.usedAt);
  }
  const auto at = std::lower_bound(kept.begin(), kept.end(), merged,
                                   [](const NameSpan& a, const NameSpan& b) { return a.first < b.first; });
  kept.insert(at, merged);
  names = std::move(kept);
}

// Names not held are ignored. A range inside a span splits it, both parts keeping its time:
// 120000-120255 without 120010-120019 leaves 120000-120009 and 120020-120255.
void RemoveNames(std::vector<NameSpan>& names, std::int32_t first, std::int32_t last) {
  std::vector<NameSpan> kept;
  kept.reserve(names.size() + 1);
  for (const NameSpan& s : names) {
    if (s.last < first || s.first > last) {
      kept.push_back(s);
      continue;
    }
    if (s.first < first) kept.push_back({s.first, first - 1, s.usedAt});
    if (s.last > last) kept.push_back({last + 1, s.last, s.usedAt});
  }
  names = std::move(kept);
}

const NameSpan* SpanHolding(const std::vector<NameSpan>& names, std::int32_t number) {
  // Finds the first span that starts beyond number; only the one before it can hold number, which
  // is true just for a list that is ascending and apart. The pointer returned is good until names
  // changes.
  const auto after = std::upper_bound(names.begin(), names.end(), number,
                                      [](std::int32_t n, const NameSpan& s) { return n < s.first; });
  if (after == names.begin()) return nullptr;
  const NameSpan& span = *(after - 1);
  return number <= span.last ? &span : nullptr;
}
