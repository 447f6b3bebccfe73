// Writing netmail with --post as a sysop does: the stored message it leaves,
// the run that packs it and the tosser that takes the packet; what it
// refuses; and a run beside a post that is still being written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/fault_seam.h"
#include "run/post_netmail.h"
#include "support/message_builder.h"
#include "support/peer_tosser.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kClock = "2026-01-15 10:20:30";

struct Posted {
  int exitCode = -1;
  std::string out, err;
};

// netship --post in dir, the text on its standard input (or the input the
// redirection gives), the clock frozen; in the C locale, which takes bytes
// as they stand.
Posted Post(const ScratchDir& dir, const std::string& arguments, const std::string& text,
            const std::string& input = "<letter.txt") {
  dir.write("letter.txt", text);
  const std::string errFile = dir.pathOf("post.err");
  const ProcessResult run =
      RunShell("{ cd '" + dir.path() + "' && LC_ALL=C NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0 faketime -f '" +
               kClock + "' " NETSHIP_BINARY " --post " + arguments + " " + input + " 2>'" + errFile + "'; }");
  Posted posted{run.exitCode, run.output, dir.read("post.err")};
  fs::remove(dir.pathOf("post.err"));
  fs::remove(dir.pathOf("letter.txt"));
  return posted;
}

void WriteNode(const ScratchDir& dir, const std::vector<std::string>& extra) {
  WriteConfig(dir, "netship.cfg", NodeConfig(extra, {.netmail = "netmail", .outbound = "out"}));
  dir.makeDir("netmail");
  dir.makeDir("out");
}

// The address words of a stored message's header and its attribute.
struct HeaderAddressing {
  std::int16_t destZone, destNet, destNode, destPoint, origZone, origNet, origNode, origPoint;
  std::uint16_t attribute;
  bool operator==(const HeaderAddressing&) const = default;
};

HeaderAddressing Addressing(const PeerMessage& m) {
  return {m.destZone, m.destNet, m.destNode, m.destPoint, m.origZone, m.origNet, m.origNode, m.origPoint, m.attribute};
}

std::string Names(const PeerMessage& m) { return m.fromUserName + " | " + m.toUserName + " | " + m.subject; }

std::string Route(const PeerMessage& m) {
  return std::to_string(m.origNet) + "/" + std::to_string(m.origNode) + " -> " + std::to_string(m.destNet) + "/" +
         std::to_string(m.destNode);
}

}  // namespace

// Each letter posted, then packed by a run and tossed by the uplink's
// tosser: names, subject, date, addresses, attribute and every kludge
// arrive; the stored message has the layout of the format.
TEST(PostNetmail, PostedLettersArriveWithEveryFieldAndKludge) {
  if (!PeerTosserInstalled()) GTEST_SKIP() << "crashmail is not installed";
  struct Case {
    const char* what;
    std::vector<std::string> config;  // added to node 2:250/1
    std::string arguments;
    std::string text;
    std::string fileName;  // the next free number in netmail, where 7.MSG and 12.msg wait
    std::string names;     // from | to | subject
    HeaderAddressing words;
    std::string body;  // the stored text, kludges first
    std::string route;
  };
  const std::string msgId = "\x01MSGID: 2:250/1 ";
  const Case cases[] = {
      {"an AreaFix request", {}, "--to AreaFix --to-address 2:250/0 --subject secret --from 'Joe Sysop'",
       "%LIST\n%QUERY\n", "13.msg", "Joe Sysop | AreaFix | secret", {2, 250, 0, 0, 2, 250, 1, 0, 0x0101},
       msgId + "xxxxxxxx\r%LIST\r%QUERY\r", "250/1 -> 250/0"},
      {"crash mail from a point to a point in another zone, CR LF and no last line end", {"POINT: 5"},
       "--to 'Jane Doe' --to-address 1:100/7.3 --subject 'Hello there' --from Joe --crash", "Hi Jane\r\n\r\nBye",
       "13.msg", "Joe | Jane Doe | Hello there", {1, 100, 7, 3, 2, 250, 1, 5, 0x0103},
       "\x01INTL 1:100/7 2:250/1\r\x01" "FMPT 5\r\x01TOPT 3\r\x01MSGID: 2:250/1.5 xxxxxxxx\rHi Jane\r\rBye\r",
       "250/1 -> 100/7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteNode(dir, c.config);
    TestMessage waiting;  // the sysop's own mail: never packed
    waiting.toUserName = "Sysop", waiting.destNet = 250, waiting.destNode = 9;
    dir.write("netmail/7.MSG", StoredMessageBytes(waiting));
    dir.write("netmail/12.msg", StoredMessageBytes(waiting));

    const Posted posted = Post(dir, c.arguments, c.text);
    ASSERT_EQ(posted.exitCode, 0) << posted.err;
    EXPECT_EQ(posted.out, "netmail/" + c.fileName + "\n");
    EXPECT_EQ(posted.err, "");
    const std::string stored = dir.read("netmail/" + c.fileName);
    PeerMessage message;
    ASSERT_TRUE(ParsePeerMessage(stored, message));
    EXPECT_EQ(message.dateTime, "15 Jan 26  10:20:30");
    EXPECT_EQ(stored.substr(144, 20), std::string("15 Jan 26  10:20:30") + '\0');
    EXPECT_EQ(Names(message), c.names);
    EXPECT_EQ(Addressing(message), c.words);
    // The MSGID serial is the clock's: compared as its place holder.
    std::string body = message.body;
    const std::size_t serial = body.find("MSGID: ");
    ASSERT_NE(serial, std::string::npos);
    body.replace(body.find(' ', serial + 7) + 1, 8, "xxxxxxxx");
    EXPECT_EQ(body, c.body + '\0');

    ASSERT_EQ(RunProgram(dir.path(), "", {.fakeTime = kClock, .faults = {}, .actions = {}}).exitCode, 2);
    EXPECT_FALSE(dir.exists("netmail/" + c.fileName));
    const auto packets = dir.list("out");
    ASSERT_EQ(packets.size(), 1u);
    PeerTosser uplink(dir.pathOf("uplink"), "2:250/0");
    const TossedPacket tossed = uplink.toss(dir.pathOf("out/" + packets[0]));
    ASSERT_TRUE(tossed.accepted()) << tossed.log;
    ASSERT_EQ(tossed.copies.size(), 1u);
    const PeerMessage& copy = tossed.copies[0];
    EXPECT_EQ(Names(copy), c.names);
    EXPECT_EQ(copy.dateTime, message.dateTime);
    EXPECT_EQ(Route(copy), c.route);
    // Zones and points as the tosser read them from the packet and the kludges.
    EXPECT_EQ(std::vector<int>({copy.origZone, copy.origPoint, copy.destZone, copy.destPoint}),
              std::vector<int>({c.words.origZone, c.words.origPoint, c.words.destZone, c.words.destPoint}));
    EXPECT_EQ(copy.attribute, c.words.attribute & 0x7413);
    EXPECT_EQ(copy.text + '\0', message.body);
  }
}

// What cannot become a message the run packs whole is refused with one line
// on standard error, and nothing is written.
TEST(PostNetmail, RefusesWhatNoRunCouldPackWhole) {
  struct Case {
    const char* what;
    std::string arguments;
    std::string text;
    std::string err;  // after "netship: "
  };
  const std::string needs = "--post needs --to NAME, --to-address ZONE:NET/NODE[.POINT] and --subject TEXT";
  const Case cases[] = {
      {"no subject", "--to AreaFix --to-address 2:250/0", "x", needs},
      {"an option without its value", "--to AreaFix --to-address 2:250/0 --subject", "x", "--subject needs a value"},
      {"an unknown option", "--to AreaFix --to-address 2:250/0 --subject s --cc Bob", "x",
       "unknown option --cc for --post"},
      {"no node", "--to AreaFix --to-address 2:250 --subject s", "x",
       "--to-address 2:250 is not zone:net/node or zone:net/node.point"},
      {"zone 0", "--to AreaFix --to-address 0:250/0 --subject s", "x",
       "--to-address 0:250/0 is not zone:net/node or zone:net/node.point"},
      {"a point that is no number", "--to AreaFix --to-address 2:250/0.x --subject s", "x",
       "--to-address 2:250/0.x is not zone:net/node or zone:net/node.point"},
      {"a net beyond 16 bits", "--to AreaFix --to-address 2:40000/0 --subject s", "x",
       "--to-address 2:40000/0 is not zone:net/node or zone:net/node.point"},
      {"crash and hold", "--to AreaFix --to-address 2:250/0 --subject s --crash --hold", "x",
       "--crash and --hold exclude each other"},
      {"a name too long to pack", "--to " + std::string(36, 'T') + " --to-address 2:250/0 --subject s", "x",
       "--to is longer than 35 characters"},
      {"a subject too long to pack", "--to AreaFix --to-address 2:250/0 --subject " + std::string(72, 'S'), "x",
       "--subject is longer than 71 characters"},
      {"a NUL in the text", "--to AreaFix --to-address 2:250/0 --subject s", std::string("a\0b", 3),
       "the text holds a NUL byte"},
      {"a text beyond a stored message", "--to AreaFix --to-address 2:250/0 --subject s", std::string(32600, 'x'),
       "the message is longer than the 32765 bytes of a stored message that a run packs"},
      {"no configuration", "missing.cfg --to AreaFix --to-address 2:250/0 --subject s", "x",
       "cannot open configuration missing.cfg: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteNode(dir, {});
    const Posted posted = Post(dir, c.arguments, c.text);
    EXPECT_EQ(posted.exitCode, 1);
    EXPECT_EQ(posted.err, "netship: " + c.err + "\n");
    EXPECT_EQ(posted.out, "");
    EXPECT_TRUE(dir.list("netmail").empty());
  }
}

// A standard input that gives no text is refused, not posted as an empty
// letter that looks sent.
TEST(PostNetmail, RefusesAStandardInputItCannotRead) {
  struct Case {
    const char* what;
    std::string input;
    std::string reason;
  };
  const Case cases[] = {
      {"a directory", "<netmail", "Is a directory"},
      {"an input open for writing only", "0>>letter.txt", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteNode(dir, {});
    const Posted posted = Post(dir, "--to AreaFix --to-address 2:250/0 --subject s", "", c.input);
    EXPECT_EQ(posted.exitCode, 1);
    EXPECT_EQ(posted.err, "netship: cannot read the text from standard input: " + c.reason + "\n");
    EXPECT_EQ(posted.out, "");
    EXPECT_TRUE(dir.list("netmail").empty());  // no message, no working file
  }
  // Left closed, its number would go to the first file the post opens (the
  // configuration, with its packet password), whose bytes would be posted.
  // Not under the frozen clock, whose library takes that number itself.
  ScratchDir dir;
  WriteNode(dir, {});
  const ProcessResult closed = RunShell("cd '" + dir.path() + "' && " NETSHIP_BINARY
                                        " --post --to AreaFix --to-address 2:250/0 --subject s <&- 2>&1");
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.output, "netship: cannot read the text from standard input: it is closed\n");
  EXPECT_TRUE(dir.list("netmail").empty());
}

// A control byte in a field would reach every reader as it stands (a CR or
// SOH forges a header or kludge line): refused in each field, naming it.
// A blank and the code page's letters above 0x7F are text.
TEST(PostNetmail, RefusesControlBytesInEveryField) {
  const std::string others[][2] = {{"--to", "AreaFix"}, {"--from", "Joe"}, {"--subject", "secret"}};
  for (const auto& [field, plain] : others) {
    for (const int byte : {0x01, 0x07, 0x09, 0x0A, 0x0D, 0x1B, 0x1F, 0x7F, 0x20, 0x80, 0xE9}) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%03o", byte);
      SCOPED_TRACE(field + " " + octal);
      std::string arguments = "--to-address 2:250/0";
      for (const auto& [other, value] : others) {
        arguments += " " + other + " " + (other == field ? "\"$(printf 'A\\" + std::string(octal) + "B')\"" : value);
      }
      ScratchDir dir;
      WriteNode(dir, {});
      const Posted posted = Post(dir, arguments, "x\n");
      if (byte == 0x20 || byte >= 0x80) {
        EXPECT_EQ(posted.exitCode, 0) << posted.err;
        EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{"1.msg"});
        continue;
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      EXPECT_EQ(posted.exitCode, 1);
      EXPECT_EQ(posted.err, "netship: " + field + " holds byte " + hex + ", a control byte (0x00 to 0x1F, 0x7F)\n");
      EXPECT_TRUE(dir.list("netmail").empty());
    }
  }
}

// A run that starts while a post is being written sees no message at all,
// wherever the post stands; the next run packs it whole. A number another
// program takes meanwhile moves the post to the next one.
TEST(PostNetmail, ARunBesideAPostNeverSeesAHalfMessage) {
  struct Case {
    const char* what;
    platform::FileOp op;  // the post's first step of this kind waits for the run
    bool numberTaken;     // the run is replaced by a message arriving as 1.msg
  };
  const Case cases[] = {
      {"created, nothing written", platform::FileOp::Write, false},
      {"written, not flushed", platform::FileOp::Flush, false},
      {"complete, not named", platform::FileOp::Rename, false},
      {"its number taken meanwhile", platform::FileOp::Rename, true},
  };
  PostRequest request;
  request.toName = "AreaFix";
  request.toAddress = {2, 250, 0, 0};
  request.subject = "secret";
  request.fromName = "Joe Sysop";
  const std::string text(20000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteNode(dir, {});
    ProcessResult during;
    std::vector<std::string> seen;
    platform::ActAtOperation(c.op, 1, [&] {
      if (c.numberTaken) return dir.write("netmail/1.msg", StoredMessageBytes(TestMessage{}));
      during = RunProgram(dir.path(), "");
      seen = dir.list("netmail");
    }, "netmail");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const int posted = PostNetmail(request, text);
    fs::current_path(previous);
    platform::ClearFaults();
    ASSERT_EQ(posted, 0);

    if (c.numberTaken) {
      EXPECT_EQ(dir.list("netmail"), (std::vector<std::string>{"1.msg", "2.msg"}));
      EXPECT_EQ(dir.read("netmail/1.msg"), StoredMessageBytes(TestMessage{}));
    } else {
      EXPECT_EQ(during.exitCode, 0) << during.output;
      EXPECT_TRUE(dir.list("out").empty());
      ASSERT_EQ(seen.size(), 1u);  // the working file, which the run passes over
      EXPECT_EQ(seen[0].front(), '.');
      EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{"1.msg"});
    }
    ASSERT_EQ(RunProgram(dir.path(), "").exitCode, 2);
    const std::string posted_name = c.numberTaken ? "2.msg" : "1.msg";
    EXPECT_FALSE(dir.exists("netmail/" + posted_name));
    bool whole = false;
    for (const std::string& name : dir.list("out")) {
      const std::string packet = dir.read("out/" + name);
      whole |= packet.find(text + "\r" + '\0') != std::string::npos;
    }
    EXPECT_TRUE(whole) << "no packet holds the whole text";
  }
}

// Words and text typed in the sysop's locale (UTF-8 here) are written in
// the charset CHARSET: names, CP437 by default, with the CHRS kludge that
// tells readers which; plain ASCII gets none. A character the charset
// cannot hold, or bytes that are no character of the locale's, are refused
// by name, and nothing is written.
TEST(PostNetmail, WordsAndTextInTheSysopsCharset) {
  struct Case {
    const char* what;
    std::string locale;                // LC_ALL
    std::vector<std::string> config;   // added to node 2:250/1
    std::string to, subject, text;     // as typed
    std::string header;                // to and subject as stored, "to|subject"; empty: refused
    std::string body;                  // the text after the MSGID line as stored, or the line refusing it
  };
  const Case cases[] = {
      {"plain ASCII", "C.UTF-8", {}, "AreaFix", "secret", "+FIDOTEST\n", "AreaFix|secret", "+FIDOTEST\r"},
      {"German in CP437 by default", "C.UTF-8", {}, "Jürgen", "Straße", "Grüße\n", "J\x81rgen|Stra\xe1" "e",
       "\x01" "CHRS: CP437 2\rGr\x81\xe1" "e\r"},
      {"Russian in CP866", "C.UTF-8", {"CHARSET: cp866"}, "Иван", "Привет", "Да\n",
       "\x88\xa2\xa0\xad|\x8f\xe0\xa8\xa2\xa5\xe2", "\x01" "CHRS: CP866 2\r\x84\xa0\r"},
      {"LATIN-1", "C.UTF-8", {"CHARSET: LATIN-1"}, "Jürgen", "Café", "Olé\n", "J\xfcrgen|Caf\xe9",
       "\x01" "CHRS: LATIN-1 2\rOl\xe9\r"},
      {"UTF-8 as typed", "C.UTF-8", {"CHARSET: UTF-8"}, "Jürgen", "5 €", "€\n", "Jürgen|5 €",
       "\x01" "CHRS: UTF-8 4\r€\r"},
      {"a euro sign CP437 cannot hold", "C.UTF-8", {}, "Jürgen", "Straße €", "\n", "",
       "netship: --subject holds \"€\" (U+20AC), which CP437 cannot hold: no message posted\n"},
      {"Cyrillic LATIN-1 cannot hold", "C.UTF-8", {"CHARSET: LATIN-1"}, "Sysop", "hi", "Да\n", "",
       "netship: the text holds \"Д\" (U+0414), which LATIN-1 cannot hold: no message posted\n"},
      {"bytes that are no UTF-8", "C.UTF-8", {}, "Sysop", "hi", "caf\xe9\n", "",
       "netship: the text holds byte 0xE9, no character of UTF-8 (the locale's charset): no message posted\n"},
      {"a locale of ASCII alone: bytes as they stand", "C", {}, "J\x81rgen", "hi", "\xe1\n", "J\x81rgen|hi",
       "\x01" "CHRS: CP437 2\r\xe1\r"},
      {"a charset no reader is told of", "C.UTF-8", {"CHARSET: KOI8-R"}, "Jürgen", "hi", "\n", "",
       "netship: CHARSET: KOI8-R is none of CP437, CP866, LATIN-1, UTF-8: no message posted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteNode(dir, c.config);
    dir.write("letter.txt", c.text);
    const ProcessResult run = RunShell("cd '" + dir.path() + "' && LC_ALL=" + c.locale + " " NETSHIP_BINARY
                                       " --post --to '" + c.to + "' --to-address 2:250/0 --subject '" + c.subject +
                                       "' --from Sysop <letter.txt");
    if (c.header.empty()) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.output, c.body);
      EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string stored = dir.read("netmail/1.msg");
    const auto field = [&](std::size_t at, std::size_t size) {
      const std::string bytes = stored.substr(at, size);
      return bytes.substr(0, bytes.find('\0'));
    };
    EXPECT_EQ(field(36, 36) + "|" + field(72, 72), c.header);
    const std::string body = stored.substr(stored.find('\r', stored.find("\x01MSGID: ")) + 1);
    EXPECT_EQ(body, c.body + std::string(1, '\0'));
  }
}
