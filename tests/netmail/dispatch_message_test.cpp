// What a run does with netmail to the uplink: the outcomes for robot
// messages, read from the log, the outbound directory and the stored file.
#include <gtest/gtest.h>

#include "support/message_builder.h"
#include "support/message_disposal.h"
#include "support/test_support.h"

namespace {

// Counts every entry in OUT, whatever its name; a missing OUT gives 0 instead of a failed listing.
size_t PacketCount(const ScratchDir& dir) { return dir.exists("OUT") ? dir.list("OUT").size() : 0; }

}  // namespace

TEST(Dispatch, RobotMessageOutcomes) {
  // The table below fills these fields by position. The three bools stand side by side, so
  // swapping two of them would still compile and quietly change the cases.
  struct Case {
    const char* what;
    std::string toUserName;
    std::uint16_t attribute;
    bool oversize;
    bool deleteOff;
    bool debug;
    std::vector<std::string> lines;  // after "Examaning Message -> "
    size_t packets;
    Disposal after;
  };
  // The log writes the name with a backslash; the same message is stored on disk as NETMAIL/5.MSG.
  const std::string path = "NETMAIL\\5.MSG";
  const Case cases[] = {
      {"not a robot", "Sysop", 0, false, false, false, {"Message Destined To -> 250/0"}, 0, Disposal::Unchanged},
      {"already sent", "AreaFix", 0x0008, false, false, true,
       {"Message Destined To -> 250/0", "  Message Has Already Been SENT -> 5.MSG"}, 0, Disposal::Unchanged},
      {"packed and killed", "areafix", 0, false, false, false,
       {"Message Destined To -> 250/0", "Packing Message -> " + path, "*", "Killing Message -> " + path}, 1,
       Disposal::Deleted},
      {"packed and killed, debug", "  AREAFIX", 0, false, false, true,
       {"Message Destined To -> 250/0", "   Sent Flag is OFF - Packing Message -> " + path, "*",
        "Killing Message -> " + path},
       1, Disposal::Deleted},
      {"packed and marked", std::string("FileFix\0junk", 12), 0x0181, false, true, false,
       {"Message Destined To -> 250/0", "Packing Message -> " + path, "*", "  Marking Message as SENT -> " + path}, 1,
       Disposal::MarkedSent},
      {"over the size limit", "AreaFix", 0, true, false, true,
       {"MESSAGE BODY EXCEEDS MAXIMUM SIZE -> " + path, "Message Destined To -> 250/0"}, 0, Disposal::Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, so packets and log lines of an earlier case are not counted
    // again.
    ScratchDir dir;
    std::vector<std::string> config = NodeConfig();
    if (c.deleteOff) config.push_back("DELETE:OFF");
    if (c.debug) config.push_back("DEBUG:ON");
    WriteConfig(dir, "netship.cfg", config);
    dir.makeDir("OUT");
    TestMessage message;
    message.toUserName = c.toUserName;
    // The explicit length 9 keeps the NUL and the text behind it; built from the bare literal, the
    // subject would end at "subj".
    message.subject = std::string("subj\0left", 9);
    message.attribute = c.attribute;
    // With the 190 header bytes this body already makes 32766 bytes, one more than the largest
    // message that is read whole.
    if (c.oversize) message.body = std::string(32766 - 190, 'x');
    const std::string stored = StoredMessageBytes(message);
    dir.write("NETMAIL/5.MSG", stored);

    const int exitCode = RunInProcess(dir.path(), "");
    // A run that packed something ends with 2; the oversized message, like the others left alone,
    // gives 0.
    EXPECT_EQ(exitCode, c.packets > 0 ? 2 : 0) << c.what;
    // Only the message's own lines: the debug listing lines come before it.
    const std::vector<std::string> own = MessageLines(dir, path);
    // Stops here on a different count, since the loop indexes c.lines by the length of own.
    ASSERT_EQ(own.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < own.size(); ++i) {
      // "*" stands for the packet line, of which only the fixed start is compared.
      if (c.lines[i] == "*") {
        EXPECT_EQ(own[i].rfind("New PKT Filename is -> OUT\\NS", 0), 0u) << c.what;
      } else {
        EXPECT_EQ(own[i], c.lines[i]) << c.what;
      }
    }
    EXPECT_EQ(PacketCount(dir), c.packets) << c.what;
    // The attribute of the one case that expects a mark: 0x0181 with the Sent bit 0x0008 added is
    // 0x0189.
    std::string marked = StoredWithAttribute(stored, 0x0189);
    // The names are cut after their first NUL; the NUL stays.
    marked.replace(36, 36, std::string("FileFix\0", 8) + std::string(28, ' '));
    // 5 bytes and 67 spaces fill the 72-byte subject exactly, so later offsets stay put and "left"
    // is blanked.
    marked.replace(72, 72, std::string("subj\0", 5) + std::string(67, ' '));
    ExpectDisposal(dir, "NETMAIL/5.MSG", stored, c.after, marked);
  }
}

TEST(Dispatch, EmptyRobotNamesTakeABlankAddressee) {
  ScratchDir dir;
  WriteConfig(dir, "netship.cfg", NodeConfig({}, {.areaManager = "", .fileManager = ""}));
  dir.makeDir("OUT");
  TestMessage blank;
  blank.toUserName = "   ";
  dir.write("NETMAIL/1.MSG", StoredMessageBytes(blank));
  // The same exit code as for the packed robot messages above: the blank addressee was accepted as
  // a robot.
  EXPECT_EQ(RunInProcess(dir.path(), ""), 2);
  EXPECT_EQ(PacketCount(dir), 1u);
}
