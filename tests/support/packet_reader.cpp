/*
 * Takes a packet apart front to back and records what breaks its layout. ParsePacket reads the
 * header and then loops over type words, handing each message to ReadMessage, with one Cursor
 * carrying the position and the short-read flag through them. Faults are collected, not thrown, so
 * a caller still gets the header and the messages read before a break.
 */
#include "support/packet_reader.h"

namespace {

// The sum of what ReadHeader takes: 21 words, 4 single bytes, and fields of 8 and 4 bytes.
constexpr std::size_t kHeaderBytes = 58;
constexpr std::size_t kDateTimeBytes = 20;
// Widths of the packed strings with their NUL.
constexpr std::size_t kNameWidth = 36;
constexpr std::size_t kSubjectWidth = 72;

// Reads forward through the bytes; a read past the end sets short.
struct Cursor {
  // A reference, so the packet's bytes must outlive the cursor.
  const std::string& bytes;
  std::size_t at = 0;
  bool shortRead = false;

  std::uint16_t word() {
    // A lone last byte is no word. Moving to the end makes the following reads fail too, instead
    // of picking up that byte as something else.
    if (at + 2 > bytes.size()) {
      shortRead = true;
      at = bytes.size();
      return 0;
    }
    const auto low = static_cast<unsigned char>(bytes[at]);
    const auto high = static_cast<unsigned char>(bytes[at + 1]);
    at += 2;
    return static_cast<std::uint16_t>(low | (high << 8));
  }

  std::uint8_t byte() {
    if (at >= bytes.size()) {
      shortRead = true;
      return 0;
    }
    return static_cast<std::uint8_t>(bytes[at++]);
  }

  std::string fixed(std::size_t width) {
    if (at + width > bytes.size()) {
      shortRead = true;
      at = bytes.size();
      return {};
    }
    std::string field = bytes.substr(at, width);
    at += width;
    return field;
  }

  // Up to the next NUL, which is passed; false when there is none.
  bool string(std::string& text) {
    // A missing NUL leaves the position and shortRead alone; the caller has to act on the result.
    const std::size_t nul = bytes.find('\0', at);
    if (nul == std::string::npos) return false;
    text = bytes.substr(at, nul - at);
    at = nul + 1;
    return true;
  }
};

std::string At(std::size_t offset) { return " (offset " + std::to_string(offset) + ")"; }

// The order of the reads is the layout; a short header gives zeros and empty strings from the
// break on.
ParsedPacketHeader ReadHeader(Cursor& in) {
  ParsedPacketHeader h;
  for (std::uint16_t* word : {&h.origNode, &h.destNode, &h.year, &h.month, &h.day, &h.hour, &h.minute, &h.second,
                              &h.baud, &h.packetType, &h.origNet, &h.destNet}) {
    *word = in.word();
  }
  h.productCodeLow = in.byte();
  h.revisionMajor = in.byte();
  h.password = in.fixed(8);
  for (std::uint16_t* word : {&h.qOrigZone, &h.qDestZone, &h.auxNet, &h.capabilityCopy}) *word = in.word();
  h.productCodeHigh = in.byte();
  h.revisionMinor = in.byte();
  for (std::uint16_t* word : {&h.capabilityWord, &h.origZone, &h.destZone, &h.origPoint, &h.destPoint}) {
    *word = in.word();
  }
  h.productData = in.fixed(4);
  return h;
}

// One message after its type word; false when the layout breaks.
bool ReadMessage(Cursor& in, ParsedMessage& m, std::vector<std::string>& faults) {
  for (std::uint16_t* word : {&m.origNode, &m.destNode, &m.origNet, &m.destNet, &m.attribute, &m.cost}) {
    *word = in.word();
  }
  m.dateTime = in.fixed(kDateTimeBytes);
  // shortRead stays set once a read fails, so one check covers the six words and dateTime.
  if (in.shortRead) {
    faults.push_back("message cut short in its fixed part" + At(m.offset));
    return false;
  }
  // dateTime starts 14 bytes in, after the type word and six words. The fault is noted only, as
  // the width is fixed and the next field is still found.
  if (m.dateTime.find('\0') == std::string::npos) faults.push_back("dateTime without NUL" + At(m.offset + 14));
  // Listed in packet order, toUserName before fromUserName. Width 0 means no limit on the text.
  const struct {
    const char* name;
    std::string* text;
    std::size_t width;
  } strings[] = {{"toUserName", &m.toUserName, kNameWidth},
                 {"fromUserName", &m.fromUserName, kNameWidth},
                 {"subject", &m.subject, kSubjectWidth},
                 {"text", &m.text, 0}};
  for (const auto& s : strings) {
    const std::size_t start = in.at;
    if (!in.string(*s.text)) {
      faults.push_back(std::string(s.name) + " without NUL" + At(start));
      return false;
    }
    // A name of 35 characters fits its 36 bytes with the NUL; one of 36 is noted, and reading goes
    // on.
    if (s.width != 0 && s.text->size() + 1 > s.width) {
      faults.push_back(std::string(s.name) + " of " + std::to_string(s.text->size()) + " characters" + At(start));
    }
  }
  return true;
}

}  // namespace

ParsedPacket ParsePacket(const std::string& bytes) {
  ParsedPacket packet;
  Cursor in{bytes};
  packet.header = ReadHeader(in);
  // Checked after reading, so that the fields of a cut header are still returned.
  if (bytes.size() < kHeaderBytes) {
    packet.faults.push_back("header of " + std::to_string(bytes.size()) + " bytes");
    return packet;
  }
  if (packet.header.packetType != 2) {
    packet.faults.push_back("packet type " + std::to_string(packet.header.packetType) + At(18));
    return packet;
  }
  while (true) {
    const std::size_t offset = in.at;
    const std::uint16_t type = in.word();
    // An empty rest and a single odd byte both end here.
    if (in.shortRead) {
      packet.faults.push_back("no end word" + At(offset));
      return packet;
    }
    if (type == 0) {
      packet.endWordFound = true;
      packet.endOffset = offset;
      // Bytes after the end word are kept for the caller and add no fault.
      packet.trailing = bytes.substr(in.at);
      return packet;
    }
    if (type != 2) {
      packet.faults.push_back("message type " + std::to_string(type) + At(offset));
      return packet;
    }
    ParsedMessage message;
    message.offset = offset;
    message.messageType = type;
    // The broken message is dropped, and endWordFound stays false.
    if (!ReadMessage(in, message, packet.faults)) return packet;
    packet.messages.push_back(message);
  }
}
