#include "record/record_format.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <unordered_map>

namespace {

constexpr std::string_view kMagic = "NETSHIP-RECORD";
// 2: a bundle step keeps its copy and its source below PACKETS, and a
// packet waiting for the mailer its flavour.
constexpr int kVersion = 2;

// The fields of an entry go through one of these, in the order the entry's
// own routine below gives them, as a line is written and as it is read:
// the one place where an entry's words are laid down.
struct LineWriter {
  std::string body;
  explicit LineWriter(std::string_view letter) : body(letter) {}
  void Text(std::string_view text) { body.append(" ").append(Escaped(text)); }
  template <typename N>
  void Number(N value) {
    body.append(" ").append(std::to_string(value));
  }
  void Mark(const FileMark& mark) {
    Number(mark.device), Number(mark.inode), Number(mark.size), Number(mark.modifiedSeconds),
        Number(mark.modifiedNanoseconds);
  }
  void Flag(bool value, std::string_view yes, std::string_view no) { body.append(" ").append(value ? yes : no); }
  // A last field a record may lack: written where written says so.
  bool Present(bool written) const { return written; }
  bool Since(int) const { return true; }  // written in the newest version
};

struct LineReader {
  std::vector<std::string_view> words;
  int version = kVersion;
  std::size_t at = 1;
  bool sound = true;

  std::string_view Next() {
    if (at < words.size()) return words[at++];
    sound = false;
    return {};
  }
  void Text(std::string& text) {
    const std::optional<std::string> read = Unescaped(Next());
    if (!read) sound = false;
    text = read.value_or(std::string());
  }
  template <typename N>
  void Number(N& value) {
    if (!ReadNumber(Next(), value)) sound = false;
  }
  void Mark(FileMark& mark) {
    Number(mark.device), Number(mark.inode), Number(mark.size), Number(mark.modifiedSeconds),
        Number(mark.modifiedNanoseconds);
  }
  void Flag(bool& value, std::string_view yes, std::string_view no) {
    const std::string_view word = Next();
    if (word != yes && word != no) sound = false;
    value = word == yes;
  }
  // A last field a record may lack, left at its default.
  bool Present(bool) const { return at < words.size(); }
  bool Since(int first) const { return version >= first; }
  // Every word read, each as its field wants it.
  bool Whole() const { return sound && at == words.size(); }
};

// Each entry's fields, for writing (a const entry) and reading alike.
template <typename Io, typename Span>
void SpanFields(Io& io, Span& span) {
  io.Number(span.first), io.Number(span.last), io.Number(span.usedAt);
}

struct FreedNames {
  std::int32_t first = 0;
  std::int32_t last = 0;
};
template <typename Io, typename Freed>
void FreedFields(Io& io, Freed& freed) {
  io.Number(freed.first), io.Number(freed.last);
}

template <typename Io, typename Step>
void BundleFields(Io& io, Step& step) {
  io.Text(step.copyName), io.Text(step.sourcePath), io.Mark(step.source);
  io.Text(step.messageHostPath), io.Mark(step.message);
  if (io.Since(2)) io.Number(step.copyDevice), io.Number(step.copyInode);
}

template <typename Io, typename Step>
void PacketFields(Io& io, Step& step) {
  io.Text(step.workingName), io.Text(step.packetName), io.Number(step.size), io.Number(step.crc);
  io.Text(step.messageHostPath), io.Mark(step.message), io.Flag(step.kill, "K", "M");
  // A step of a record before the flavour was kept goes as normal mail.
  if (io.Present(true)) io.Number(step.attribute);
}

template <typename Io, typename Name>
void NameFields(Io& io, Name& name) {
  io.Text(name);
}

template <typename Io, typename Kept>
void KeptFields(Io& io, Kept& kept) {
  if (io.Present(kept != 0)) io.Number(kept);
}

// A packet waiting for the mailer: its flavour's letter, or "-" once listed.
struct Waiting {
  std::string name;
  std::string flavour;
};
template <typename Io, typename Entry>
void WaitingFields(Io& io, Entry& waiting) {
  io.Text(waiting.name), io.Text(waiting.flavour);
}

std::optional<Flavour> FlavourOfLetter(std::string_view letter) {
  for (const FlavourRow& row : kFlavours) {
    if (letter.size() == 1 && letter[0] == row.letter) return row.flavour;
  }
  return std::nullopt;
}

template <typename Entry, typename Fields>
std::string Line(std::string_view letter, const Entry& entry, Fields fields) {
  LineWriter writer(letter);
  fields(writer, entry);
  return Sealed(std::move(writer.body));
}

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
  std::vector<WaitingPacket> waiting;  // in their order, a listed one taken out at the end
  std::unordered_map<std::string, std::size_t> waitingAt;

  bool NoteWaiting(const Waiting& entry) {
    const auto at = waitingAt.find(entry.name);
    if (entry.flavour == "-") {
      if (at != waitingAt.end()) waiting[at->second].name.clear();
      if (at != waitingAt.end()) waitingAt.erase(at);
      return true;
    }
    const std::optional<Flavour> flavour = FlavourOfLetter(entry.flavour);
    if (!flavour || entry.name.empty()) return false;
    if (at != waitingAt.end()) {
      waiting[at->second].flavour = *flavour;
      return true;
    }
    if (waitingAt.size() == kRecordWaitingLimit) return false;
    waitingAt[entry.name] = waiting.size();
    waiting.push_back({entry.name, *flavour});
    return true;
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
    for (WaitingPacket& packet : waiting) {
      if (!packet.name.empty()) content.waiting.push_back(std::move(packet));
    }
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

std::string NamesLine(const NameSpan& span) { return Line("N", span, SpanFields<LineWriter, const NameSpan>); }

std::string NamesFreedLine(std::int32_t first, std::int32_t last) {
  return Line("F", FreedNames{first, last}, FreedFields<LineWriter, const FreedNames>);
}

std::string BundleLine(const BundleStep& step) { return Line("B", step, BundleFields<LineWriter, const BundleStep>); }

std::string DoneLine(std::string_view copyName) {
  return Line("D", copyName, NameFields<LineWriter, const std::string_view>);
}

std::string PacketLine(const PacketStep& step) { return Line("P", step, PacketFields<LineWriter, const PacketStep>); }

std::string GroupDoneLine(std::size_t kept) { return Line("G", kept, KeptFields<LineWriter, const std::size_t>); }

std::string GroupUndoneLine(std::string_view firstWorkingName) {
  return Line("U", firstWorkingName, NameFields<LineWriter, const std::string_view>);
}

std::string WaitingLine(std::string_view packetName, std::optional<Flavour> flavour) {
  const Waiting entry{std::string(packetName), flavour ? std::string(1, kFlavours[FlavourIndex(*flavour)].letter) : "-"};
  return Line("W", entry, WaitingFields<LineWriter, const Waiting>);
}

std::string RecordWord(std::string_view text) { return Escaped(text); }

void LetGroupGo(std::vector<PacketStep>& packets, std::string_view firstWorkingName) {
  // The group is the newest one; one whose lines never reached the record
  // lets nothing go.
  const auto first = std::find_if(packets.rbegin(), packets.rend(),
                                  [&](const PacketStep& step) { return step.workingName == firstWorkingName; });
  if (first != packets.rend()) packets.erase(std::prev(first.base()), packets.end());
}

std::string RecordText(const OutboundIdentity& outbound, const RecordContent& content) {
  std::string text = Sealed(std::string(kMagic) + " " + std::to_string(kVersion) + " " +
                            std::to_string(outbound.device) + " " + std::to_string(outbound.inode) + " " +
                            Escaped(outbound.realPath));
  for (const NameSpan& span : content.names) text += NamesLine(span);
  for (const BundleStep& step : content.bundles) text += BundleLine(step);
  for (const PacketStep& step : content.packets) text += PacketLine(step);
  for (const WaitingPacket& packet : content.waiting) text += WaitingLine(packet.name, packet.flavour);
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
