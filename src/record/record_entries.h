// The entries of the node's record as words: each kind of entry lays down
// its fields in one routine, which writes its line through a LineWriter and
// reads it back through a LineReader, so that writer and reader cannot
// disagree. For the record's own sources alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record_format.h"
#include "record/record_words.h"

namespace record_entries {

inline constexpr std::string_view kMagic = "NETSHIP-RECORD";
// 2: a bundle step keeps its copy and its source below PACKETS, and a
// packet waiting for the mailer its flavour.
inline constexpr int kVersion = 2;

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

inline std::optional<Flavour> FlavourOfLetter(std::string_view letter) {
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

}  // namespace record_entries
