#include "record/record_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

namespace {

constexpr std::string_view kMagic = "NETSHIP-RECORD";
constexpr int kVersion = 2;  // 2: a bundle step keeps its copy and its source below PACKETS
constexpr std::int32_t kLastName = 999999;
constexpr std::int32_t kNamesPerLead = 10000;

// Paths go into a line as one word: blanks, control bytes and "%" as %XX.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescaped(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out.push_back(word[i]);
      continue;
    }
    if (i + 2 >= word.size()) return std::nullopt;
    const int high = HexValue(word[i + 1]);
    const int low = HexValue(word[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string Sealed(std::string line) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(line)));
  return line + crc;
}

std::string MarkWords(const FileMark& mark) {
  return std::to_string(mark.device) + " " + std::to_string(mark.inode) + " " + std::to_string(mark.size) + " " +
         std::to_string(mark.modifiedSeconds) + " " + std::to_string(mark.modifiedNanoseconds);
}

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
  if (word.empty()) return false;
  const auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), value);
  return err == std::errc{} && end == word.data() + word.size();
}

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

// What the entries read so far hold, kept so that each entry costs about
// the same whatever the record holds: a record is outside input, and one of
// many entries must not take a run the square of its size.
class Reading {
 public:
  explicit Reading(int version) : version_(version) {}

  // Applies one checked entry; false for one that is no entry, or one more
  // than any run leaves.
  bool Apply(std::string_view body);
  RecordContent Content();

 private:
  bool AddBundle(BundleStep step);
  void DropBundle(const std::string& copyName);
  void AddPacket(PacketStep step);
  void LetGoFront(std::size_t count);
  void LetGoFrom(std::string_view workingName);

  int version_;
  std::map<std::int32_t, NameSpan> names_;  // by first name
  std::vector<std::optional<BundleStep>> bundles_;  // in their order, a dropped one empty
  std::unordered_map<std::string, std::size_t> bundleAt_;
  std::size_t bundleCount_ = 0;
  std::deque<PacketStep> packets_;
  std::unordered_map<std::string, std::deque<std::uint64_t>> packetsNamed_;  // by working name, oldest first
  std::uint64_t frontNumber_ = 0;  // of packets_.front(), counted over all packet steps read
};

void AddSpan(std::map<std::int32_t, NameSpan>& names, NameSpan span) {
  auto at = names.lower_bound(span.first);
  if (at != names.begin()) {
    const auto before = std::prev(at);
    if (SameLead(before->second.first, span.first) && before->second.last + 1 >= span.first) at = before;
  }
  while (at != names.end() && SameLead(at->second.first, span.first) && at->second.first <= span.last + 1) {
    span.first = std::min(span.first, at->second.first);
    span.last = std::max(span.last, at->second.last);
    span.usedAt = std::max(span.usedAt, at->second.usedAt);
    at = names.erase(at);
  }
  names.emplace(span.first, span);
}

void RemoveSpan(std::map<std::int32_t, NameSpan>& names, std::int32_t first, std::int32_t last) {
  auto at = names.upper_bound(first);
  if (at != names.begin()) at = std::prev(at);
  while (at != names.end() && at->second.first <= last) {
    const NameSpan s = at->second;
    if (s.last < first) {
      ++at;
      continue;
    }
    at = names.erase(at);
    if (s.first < first) names.emplace(s.first, NameSpan{s.first, first - 1, s.usedAt});
    if (s.last > last) at = names.emplace(last + 1, NameSpan{last + 1, s.last, s.usedAt}).first;
  }
}

bool Reading::AddBundle(BundleStep step) {
  DropBundle(step.copyName);
  if (bundleCount_ == kRecordBundleStepLimit) return false;
  bundleAt_[step.copyName] = bundles_.size();
  bundles_.emplace_back(std::move(step));
  ++bundleCount_;
  return true;
}

void Reading::DropBundle(const std::string& copyName) {
  const auto at = bundleAt_.find(copyName);
  if (at == bundleAt_.end()) return;
  bundles_[at->second].reset();
  bundleAt_.erase(at);
  --bundleCount_;
}

void Reading::AddPacket(PacketStep step) {
  packetsNamed_[step.workingName].push_back(frontNumber_ + packets_.size());
  packets_.push_back(std::move(step));
}

void Reading::LetGoFront(std::size_t count) {
  for (; count > 0; --count, ++frontNumber_) {
    const auto named = packetsNamed_.find(packets_.front().workingName);
    named->second.pop_front();
    if (named->second.empty()) packetsNamed_.erase(named);
    packets_.pop_front();
  }
}

// The newest step of that working name and every one after it go.
void Reading::LetGoFrom(std::string_view workingName) {
  const auto named = packetsNamed_.find(std::string(workingName));
  if (named == packetsNamed_.end()) return;
  const std::size_t from = static_cast<std::size_t>(named->second.back() - frontNumber_);
  while (packets_.size() > from) {
    const auto last = packetsNamed_.find(packets_.back().workingName);
    last->second.pop_back();
    if (last->second.empty()) packetsNamed_.erase(last);
    packets_.pop_back();
  }
}

bool Reading::Apply(std::string_view body) {
  const std::vector<std::string_view> words = Words(body);
  const std::string_view kind = words[0];
  if (kind == "N" && words.size() == 4) {
    NameSpan span;
    if (!ReadNumber(words[1], span.first) || !ReadNumber(words[2], span.last) || !ReadNumber(words[3], span.usedAt) ||
        !ValidSpan(span.first, span.last)) {
      return false;
    }
    AddSpan(names_, span);
    return true;
  }
  if (kind == "F" && words.size() == 3) {
    std::int32_t first = 0, last = 0;
    if (!ReadNumber(words[1], first) || !ReadNumber(words[2], last) || !ValidSpan(first, last)) return false;
    RemoveSpan(names_, first, last);
    return true;
  }
  // Version 1 kept no copy of its own.
  if (kind == "B" && words.size() == (version_ == 1 ? 14u : 16u)) {
    BundleStep step;
    const auto copy = Unescaped(words[1]);
    const auto source = Unescaped(words[2]);
    const auto message = Unescaped(words[8]);
    if (!copy || !source || !message || copy->empty() || !ReadMark(words, 3, step.source) ||
        !ReadMark(words, 9, step.message)) {
      return false;
    }
    if (version_ != 1 && (!ReadNumber(words[14], step.copyDevice) || !ReadNumber(words[15], step.copyInode))) {
      return false;
    }
    step.copyName = *copy;
    step.sourcePath = *source;
    step.messageHostPath = *message;
    return AddBundle(std::move(step));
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
    if (words.size() == 13 && !ReadNumber(words[12], step.attribute)) return false;
    if (packets_.size() == kRecordPacketStepLimit) return false;
    AddPacket(std::move(step));
    return true;
  }
  if (kind == "G" && words.size() <= 2) {
    std::size_t kept = 0;
    if (words.size() == 2 && !ReadNumber(words[1], kept)) return false;
    LetGoFront(packets_.size() - std::min(kept, packets_.size()));
    return true;
  }
  if (kind == "U" && words.size() == 2) {
    const auto working = Unescaped(words[1]);
    if (!working) return false;
    LetGoFrom(*working);
    return true;
  }
  if (kind == "D" && words.size() == 2) {
    const auto copy = Unescaped(words[1]);
    if (!copy) return false;
    DropBundle(*copy);
    return true;
  }
  return false;
}

RecordContent Reading::Content() {
  RecordContent content;
  content.names.reserve(names_.size());
  for (const auto& [first, span] : names_) content.names.push_back(span);
  content.bundles.reserve(bundleCount_);
  for (auto& step : bundles_) {
    if (step) content.bundles.push_back(std::move(*step));
  }
  content.packets.assign(std::make_move_iterator(packets_.begin()), std::make_move_iterator(packets_.end()));
  return content;
}

// The version of a head of ours (0: no such head); foreign when it names
// another OUTBOUND.
int HeadVersion(std::string_view body, const OutboundIdentity& outbound, bool& foreign) {
  const std::vector<std::string_view> words = Words(body);
  int version = 0;
  if (words.size() != 5 || words[0] != kMagic || !ReadNumber(words[1], version) || version < 1 ||
      version > kVersion) {
    return 0;
  }
  OutboundIdentity read;
  const auto path = Unescaped(words[4]);
  if (!ReadNumber(words[2], read.device) || !ReadNumber(words[3], read.inode) || !path) return 0;
  read.realPath = *path;
  foreign = !(read == outbound);
  return version;
}

}  // namespace

// CRC-32 (IEEE, reflected 0xEDB88320), eight bytes a step: table k gives the
// CRC of a byte followed by k zero bytes, so the eight lookups of a step fold
// its bytes at once. Every packet's bytes pass through here.
std::uint32_t Crc32(std::string_view bytes) {
  using Tables = std::array<std::array<std::uint32_t, 256>, 8>;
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
    const std::uint32_t low = crc ^ (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
    const std::uint32_t high = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
          tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
  }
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

std::string BundleLine(const BundleStep& step) {
  return Sealed("B " + Escaped(step.copyName) + " " + Escaped(step.sourcePath) + " " + MarkWords(step.source) + " " +
                Escaped(step.messageHostPath) + " " + MarkWords(step.message) + " " + std::to_string(step.copyDevice) +
                " " + std::to_string(step.copyInode));
}

std::string RecordWord(std::string_view text) { return Escaped(text); }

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
  if (first != packets.rend()) packets.erase(std::prev(first.base()), packets.end());
}

std::string RecordText(const OutboundIdentity& outbound, const RecordContent& content) {
  std::string text = Sealed(std::string(kMagic) + " " + std::to_string(kVersion) + " " + std::to_string(outbound.device) +
                            " " + std::to_string(outbound.inode) + " " + Escaped(outbound.realPath));
  for (const NameSpan& span : content.names) text += NamesLine(span);
  for (const BundleStep& step : content.bundles) text += BundleLine(step);
  for (const PacketStep& step : content.packets) text += PacketLine(step);
  return text;
}

ReadRecord ReadRecordText(std::string_view bytes, const OutboundIdentity& outbound) {
  ReadRecord record;
  std::optional<Reading> reading;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const bool cut = end == std::string_view::npos;
    const std::string_view line = bytes.substr(start, cut ? bytes.npos : end - start);
    const std::optional<std::string_view> body =
        cut || line.size() > kRecordLineLimit ? std::nullopt : CheckedBody(line);
    if (!body) {
      // Only an append cut short by a crash leaves a last line without its
      // end; the entry it held announced a step that never came.
      record.state = reading && cut ? RecordState::Cut : RecordState::Damaged;
      if (record.state == RecordState::Cut) record.content = reading->Content();
      return record;
    }
    if (!reading) {
      bool foreign = false;
      record.version = HeadVersion(*body, outbound, foreign);
      if (record.version == 0) return record;
      if (foreign) {
        record.state = RecordState::Foreign;
        return record;
      }
      reading.emplace(record.version);
    } else if (!reading->Apply(*body)) {
      return record;
    }
    start = end + 1;
  }
  if (reading) {
    record.state = RecordState::Read;
    record.content = reading->Content();
  }
  return record;
}

void ForgetOldNames(std::vector<NameSpan>& names, std::int64_t now) {
  std::erase_if(names, [&](const NameSpan& span) { return now - span.usedAt >= kNameKeptSeconds; });
}

void AddNames(std::vector<NameSpan>& names, const NameSpan& span) {
  NameSpan merged = span;
  std::vector<NameSpan> kept;
  kept.reserve(names.size() + 1);
  for (const NameSpan& s : names) {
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
  const auto after = std::upper_bound(names.begin(), names.end(), number,
                                      [](std::int32_t n, const NameSpan& s) { return n < s.first; });
  if (after == names.begin()) return nullptr;
  const NameSpan& span = *(after - 1);
  return number <= span.last ? &span : nullptr;
}
