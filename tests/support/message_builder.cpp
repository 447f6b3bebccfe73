/*
 * Lays out a stored message in memory: fixed-width text fields, then little-endian words, then the
 * text, with WordAt to read a word back.
 */
#include "support/message_builder.h"

namespace {

// Text longer than width is cut, and then the field holds no NUL.
void PutField(std::string& out, const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  out += field;
}

void PutWord(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

std::string StoredMessageBytes(const TestMessage& m) {
  std::string out;
  PutField(out, m.fromUserName, 36);
  PutField(out, m.toUserName, 36);
  PutField(out, m.subject, 72);
  PutField(out, m.dateTime, 20);
  // This is the order in the file: the words start at offset 164, which puts attribute at 186 and
  // the text at 190.
  for (std::int16_t word : {m.timesRead, m.destNode, m.origNode, m.cost, m.origNet, m.destNet, m.destZone,
                            m.origZone, m.destPoint, m.origPoint, m.replyTo}) {
    PutWord(out, static_cast<std::uint16_t>(word));
  }
  PutWord(out, m.attribute);
  PutWord(out, static_cast<std::uint16_t>(m.nextReply));
  out += m.body;
  if (!m.unended && m.body.find('\0') == std::string::npos) out.push_back('\0');
  return out;
}

// The caller keeps offset + 1 inside bytes; nothing is checked here.
std::uint16_t WordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}
