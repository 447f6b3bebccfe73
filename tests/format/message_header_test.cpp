// The stored message record: its byte layout read and written back, the
// attribute word as bits, and the field texts.
#include <gtest/gtest.h>

#include "format/message_header.h"
#include "support/message_builder.h"

namespace {

// Takes all 36 bytes, NULs included, so whatever stands behind a name's NUL counts in a
// comparison.
std::string Text(const std::array<char, 36>& field) { return std::string(field.data(), field.size()); }

// Apart from the full-width name, the fields get differing values, so two that are swapped fail
// the test. Values such as 0x1234 and 0x0102 also fail if their two bytes trade places.
TEST(MessageHeader, LayoutReadFieldByFieldAndWrittenBackBitForBit) {
  TestMessage stored;
  // The explicit length 9 is needed: built from the literal alone, the string would end at the NUL
  // and lose "old".
  stored.fromUserName = std::string("Sysop\0old", 9);  // leftovers behind the NUL stay
  stored.toUserName = std::string(36, 'T');            // a full field has no NUL at all
  stored.subject = "C:\\FIDO\\PACKETS\\0000FFFF.MO0";
  stored.dateTime = "15 Jan 26  10:20:30";
  stored.timesRead = 1;
  stored.destNode = -1;  // 0xFFFF
  stored.origNode = 3;
  stored.cost = 0x1234;
  stored.origNet = 250;
  stored.destNet = -32768;  // 0x8000
  stored.destZone = 6;
  stored.origZone = 7;
  stored.destPoint = 8;
  stored.origPoint = 9;
  stored.replyTo = 0x7FFF;
  stored.attribute = 0x8189;
  stored.nextReply = 0x0102;
  const std::string image = StoredMessageBytes(stored).substr(0, kMessageHeaderSize);
  ASSERT_EQ(image.size(), kMessageHeaderSize);

  const MessageHeader header = HeaderFromBytes(image);
  EXPECT_EQ(Text(header.fromUserName), std::string("Sysop\0old", 9) + std::string(27, '\0'));
  EXPECT_EQ(Text(header.toUserName), std::string(36, 'T'));
  // The two names of 36 bytes come first, so the subject starts at 36 + 36 = 72.
  EXPECT_EQ(std::string(FieldView(header.subject)), image.substr(72, 72));
  // The date text has 19 characters in a field of 20; the view spans the whole field, so its
  // closing NUL is expected too.
  EXPECT_EQ(std::string(FieldView(header.dateTime)), std::string("15 Jan 26  10:20:30") + '\0');
  EXPECT_EQ(header.timesRead, 1);
  EXPECT_EQ(header.destNode, -1);
  EXPECT_EQ(header.origNode, 3);
  EXPECT_EQ(header.cost, 0x1234);
  EXPECT_EQ(header.origNet, 250);
  EXPECT_EQ(header.destNet, -32768);
  EXPECT_EQ(header.destZone, 6);
  EXPECT_EQ(header.origZone, 7);
  EXPECT_EQ(header.destPoint, 8);
  EXPECT_EQ(header.origPoint, 9);
  EXPECT_EQ(header.replyTo, 0x7FFF);
  // The field is signed and 0x8189 has the top bit set, so it is compared as an unsigned word.
  EXPECT_EQ(static_cast<std::uint16_t>(header.attribute), 0x8189);
  EXPECT_EQ(header.nextReply, 0x0102);

  EXPECT_EQ(HeaderBytes(header), image);
}

TEST(MessageHeader, AttributeFlagsAndFieldTexts) {
  struct Flag {
    std::uint16_t word;
    AttributeBit bit;
    bool set;
  };
  // 0x7FFF and 0xFDFF have every bit set but the one asked for, so a test of the wrong bit would
  // answer true.
  for (const Flag& c : {Flag{0x0181, kSent, false}, Flag{0x0189, kSent, true}, Flag{0x8000, kFileUpdateReq, true},
                        Flag{0x7FFF, kFileUpdateReq, false}, Flag{0x0210, kHoldForPickup, true},
                        Flag{0x0210, kFileAttached, true}, Flag{0x0210, kPrivate, false},
                        Flag{0xFDFF, kHoldForPickup, false}}) {
    EXPECT_EQ(HasAttribute(static_cast<std::int16_t>(c.word), c.bit), c.set) << c.word << " bit " << c.bit;
  }
  // Marking as sent keeps every other bit of the word as read.
  EXPECT_EQ(static_cast<std::uint16_t>(WithAttribute(0x0181, kSent)), 0x0189);
  // -1 is 0xFFFF: the bit is already set, and setting it again changes nothing.
  EXPECT_EQ(WithAttribute(-1, kSent), -1);
  EXPECT_EQ(static_cast<std::uint16_t>(WithAttribute(0, kFileUpdateReq)), 0x8000);

  struct Field {
    std::string field, text;
  };
  // Outer spaces and NULs go, and a NUL between characters becomes a space. Tabs are kept, and the
  // last one shields the space before it.
  for (const Field& c : {Field{std::string(36, '\0'), ""}, Field{std::string("  Bob") + std::string(31, '\0'), "Bob"},
                         Field{std::string("Bob\0xyz", 7), "Bob xyz"}, Field{"\tBob \t", "\tBob \t"},
                         Field{"", ""}}) {
    EXPECT_EQ(FieldText(c.field), c.text) << '"' << c.field << '"';
  }
  // One space for each NUL and no trimming: six bytes in, six out.
  EXPECT_EQ(NulToSpace(std::string("\0a\0\0b\0", 6)), " a  b ");
}

}  // namespace
