#include "record/record_format.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "record/record_entries.h"

using namespace record_entries;

namespace {

// What the entries read so far hold, kept so that each entry costs about
// the same whatever the record holds: a record is outside input, and one of
// many entries must not take a run the square of its size.
struct Reading {
  NameSpanMap names;
  std::vector<std::optional<BundleStep>> bundles;  // in their order, a dropped one empty
  std::unordered_map<std::string, std::size_t> bundleAt;
  std::size_t bundleCount = 0;
  std::deque<PacketStep> packets;
  std::unordered_map<std::string, std::deque<std::uint64_t>> packetsNamed;  // by working name, oldest first
  std::uint64_t frontNumber = 0;  // of packets.front(), counted over all packet steps read
  WaitingPackets waiting;

  bool NoteWaiting(const Waiting& entry) {
    if (entry.flavour == "-") {
      waiting.Listed(entry.name);
      return true;
    }
    const std::optional<Flavour> flavour = FlavourOfLetter(entry.flavour);
    return flavour && !entry.name.empty() && waiting.Note(entry.name, *flavour);
  }

  void DropBundle(const std::string& copyName) {
    const auto at = bundleAt.find(copyName);
    if (at == bundleAt.end()) return;
    bundles[at->second].reset();
    bundleAt.erase(at);
    --bundleCount;
  }
  bool AddBundle(BundleStep step) {
    DropBundle(step.copyName);
    if (bundleCount == kRecordBundleStepLimit) return false;
    bundleAt[step.copyName] = bundles.size();
    bundles.emplace_back(std::move(step));
    ++bundleCount;
    return true;
  }
  bool AddPacket(PacketStep step) {
    if (packets.size() == kRecordPacketStepLimit) return false;
    packetsNamed[step.workingName].push_back(frontNumber + packets.size());
    packets.push_back(std::move(step));
    return true;
  }
  void LetGoFront(std::size_t count) {
    for (; count > 0; --count, ++frontNumber) {
      const auto named = packetsNamed.find(packets.front().workingName);
      named->second.pop_front();
      if (named->second.empty()) packetsNamed.erase(named);
      packets.pop_front();
    }
  }
  // The newest step of that working name and every one after it go.
  void LetGoFrom(const std::string& workingName) {
    const auto named = packetsNamed.find(workingName);
    if (named == packetsNamed.end()) return;
    const std::size_t from = static_cast<std::size_t>(named->second.back() - frontNumber);
    while (packets.size() > from) {
      const auto last = packetsNamed.find(packets.back().workingName);
      last->second.pop_back();
      if (last->second.empty()) packetsNamed.erase(last);
      packets.pop_back();
    }
  }
  RecordContent Content() {
    RecordContent content;
    content.names.reserve(names.size());
    for (const auto& [first, span] : names) content.names.push_back(span);
    content.bundles.reserve(bundleCount);
    for (auto& step : bundles) {
      if (step) content.bundles.push_back(std::move(*step));
    }
    content.packets.assign(std::make_move_iterator(packets.begin()), std::make_move_iterator(packets.end()));
    content.waiting = waiting.InOrder();
    return content;
  }
};

// An entry of a kind read whole, then applied; false for one that is not,
// or one more than any run leaves.
template <typename Entry, typename Fields, typename Apply>
bool ReadEntry(LineReader& reader, Fields fields, Apply apply) {
  Entry entry{};
  fields(reader, entry);
  return reader.Whole() && apply(std::move(entry));
}

// The kinds of entry, by their letter: each reads its fields and applies
// them to what the record holds.
struct EntryKind {
  std::string_view letter;
  bool (*read)(LineReader& reader, Reading& reading);
};

constexpr EntryKind kEntryKinds[] = {
    {"N",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<NameSpan>(r, SpanFields<LineReader, NameSpan>, [&](NameSpan span) {
         if (!ValidSpan(span.first, span.last)) return false;
         AddNames(reading.names, span);
         return true;
       });
     }},
    {"F",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<FreedNames>(r, FreedFields<LineReader, FreedNames>, [&](FreedNames freed) {
         if (!ValidSpan(freed.first, freed.last)) return false;
         RemoveNames(reading.names, freed.first, freed.last);
         return true;
       });
     }},
    {"B",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<BundleStep>(r, BundleFields<LineReader, BundleStep>, [&](BundleStep step) {
         return !step.copyName.empty() && reading.AddBundle(std::move(step));
       });
     }},
    {"D",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<std::string>(r, NameFields<LineReader, std::string>, [&](const std::string& copyName) {
         reading.DropBundle(copyName);
         return true;
       });
     }},
    {"P",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<PacketStep>(r, PacketFields<LineReader, PacketStep>, [&](PacketStep step) {
         return !step.workingName.empty() && !step.packetName.empty() && reading.AddPacket(std::move(step));
       });
     }},
    {"G",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<std::size_t>(r, KeptFields<LineReader, std::size_t>, [&](std::size_t kept) {
         reading.LetGoFront(reading.packets.size() - std::min(kept, reading.packets.size()));
         return true;
       });
     }},
    {"W",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<Waiting>(r, WaitingFields<LineReader, Waiting>,
                                 [&](const Waiting& entry) { return reading.NoteWaiting(entry); });
     }},
    {"U",
     [](LineReader& r, Reading& reading) {
       return ReadEntry<std::string>(r, NameFields<LineReader, std::string>, [&](const std::string& working) {
         reading.LetGoFrom(working);
         return true;
       });
     }},
};

bool ApplyEntry(std::string_view body, int version, Reading& reading) {
  LineReader reader{Words(body), version};
  for (const EntryKind& kind : kEntryKinds) {
    if (kind.letter == reader.words[0]) return kind.read(reader, reading);
  }
  return false;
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
      reading.emplace();
    } else if (!ApplyEntry(*body, record.version, *reading)) {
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
