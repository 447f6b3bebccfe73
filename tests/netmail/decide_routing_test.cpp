// What a run does with netmail for other nets: refused, or packed and then
// killed or marked, read from the log, the outbound directory and the file.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fault_seam.h"
#include "support/message_builder.h"
#include "support/message_disposal.h"
#include "support/test_support.h"

namespace {

// The name as the log prints it, with a backslash; on disk the same file is NETMAIL/5.MSG.
const std::string kPath = "NETMAIL\\5.MSG";

// A missing OUT counts as no packets.
std::vector<std::string> Packets(const ScratchDir& dir) {
  return dir.exists("OUT") ? dir.list("OUT") : std::vector<std::string>{};
}

// NOROUTE comes last because its entries are the lines that follow it. With no entries the heading
// is still written, which is how the empty table is tested. DEBUG and DELETE are written only when
// a case departs from the default.
void WriteRoutingConfig(const ScratchDir& dir, bool debug, bool deleteOff, const std::vector<std::string>& noRoute) {
  // Node 2:250/5 under 2:250/1.
  std::vector<std::string> config = NodeConfig({"NODE: 5", "DEST: 2:250/1"});
  if (debug) config.push_back("DEBUG:ON");
  if (deleteOff) config.push_back("DELETE:OFF");
  config.push_back("NOROUTE:");
  config.insert(config.end(), noRoute.begin(), noRoute.end());
  WriteConfig(dir, "netship.cfg", config);
}

// These texts are compared whole, so the runs of spaces inside them matter.
const std::string kExamining = "This message Looks like it Might be Routed Net Mail, Examining Further";
const std::string kFlagsOff = "File Attach Flag is OFF   Sent Flag is OFF   Hold Flag is OFF";
const std::string kNoKludge = "FLAGS DIR Kludge is NOT in the Msg Body";
const std::string kCompare = "Now Compare Msg Destination against NOROUTE Lines in the Config";
const std::string kFound = "FOUND This Address in the NOROUTE Lines     <Routing Not Allowed>";

// The debug lines of a message that got past the flag, own-net and kludge checks and has reached
// the NOROUTE walk. The net is given as text with a space before it; the log prints a negative net
// without that space, so the case for net -1 spells its lines out.
std::vector<std::string> UpToWalk(const std::string& net) {
  return {kExamining, kFlagsOff, "Msg Destination: " + net + " is NOT my Net of 250", kNoKludge, kCompare};
}

// Takes the head by value, so the shared lists passed in stay as they are.
std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// Each case stores one message in a fresh directory, runs the program once, then checks four
// things against each other: the exit code, the log lines naming the message, the packets in OUT
// and the stored file.
TEST(DecideRouting, RoutingOutcomes) {
  struct Case {
    const char* what;
    std::int16_t destZone, destNet, destNode;
    std::uint16_t attribute;
    std::string body;
    std::vector<std::string> noRoute;
    bool debug, deleteOff;
    std::vector<std::string> lines;  // "*" stands for the packet writer's name line
    Disposal after;
  };
  const std::vector<std::string> walkTable = {"2:260/100", "2:260/*"};
  const std::string hello = "Hello\r";
  // The closing lines of a packed and deleted message with debug on; with debug off the "Config
  // Says" line is absent.
  const std::vector<std::string> killed = {"Packing Routed Message -> " + kPath, "*",
                                           "Config Says I should Delete Processed Messages",
                                           "Killing Routed Message -> " + kPath};
  // The checks run in the order of the log lines: file attached, sent, hold, own net, FLAGS DIR,
  // then the NOROUTE walk. The first refusal ends the list, so a held message for 260/100 stops at
  // its hold flag although the table would refuse it as well. The oversized message is the
  // exception: it passes the walk, 300 against 100, and still yields no packet and stays
  // unchanged.
  const Case cases[] = {
      {"file attached", 2, 270, 1, 0x0010, hello, walkTable, true, false,
       {kExamining, "File Attach Flag is ON       <Routing Not Allowed>"}, Disposal::Unchanged},
      {"already sent", 2, 270, 1, 0x0008, hello, walkTable, true, false,
       {kExamining, "File Attach Flag is OFF       Sent Flag is ON       <Routing Not Allowed>"}, Disposal::Unchanged},
      {"hold for pickup", 2, 260, 100, 0x0200, hello, walkTable, true, false,
       {kExamining, "File Attach Flag is OFF   Sent Flag is OFF       Hold Flag is ON       <Routing Not Allowed>"},
       Disposal::Unchanged},
      {"hold for pickup, debug off", 2, 260, 100, 0x0200, hello, walkTable, false, false, {}, Disposal::Unchanged},
      {"own net", 2, 250, 100, 0, hello, walkTable, true, false,
       {kExamining, kFlagsOff, "Msg Dest: 250 is the Same as My Net of 250   <Routing Not Allowed>"},
       Disposal::Unchanged},
      {"FLAGS DIR kludge line", 2, 270, 1, 0, "\x01" "FLAGS DIR\rHello\r", walkTable, true, false,
       {kExamining, kFlagsOff, "Msg Destination: 270 is NOT my Net of 250",
        "FLAGS DIR Kludge IS in the Msg Body    <Routing Not Allowed>"},
       Disposal::Unchanged},
      {"FLAGS DIR in the text", 2, 270, 1, 0, "Hello\rplease use FLAGS DIR here\r", walkTable, true, false,
       {kExamining, kFlagsOff, "Msg Destination: 270 is NOT my Net of 250",
        "FLAGS DIR Kludge IS in the Msg Body    <Routing Not Allowed>"},
       Disposal::Unchanged},
      {"lower-case flags dir", 2, 270, 1, 0, "\x01" "flags dir\rHello\r", walkTable, true, false,
       Join(UpToWalk("270"), killed), Disposal::Deleted},
      {"NOROUTE equal node", 2, 260, 100, 0, hello, walkTable, true, false,
       Join(UpToWalk("260"), {"DestNet:  260 is EQUAL to Array Value  260",
                              "DestNode:  100 is EQUAL to Array Var  100 So DON'T Pack this puppy", "pakthis = False",
                              kFound}),
       Disposal::Unchanged},
      {"NOROUTE node *", 2, 260, 7, 0, hello, {"2:260/*"}, true, false,
       Join(UpToWalk("260"), {"DestNet:  260 is EQUAL to Array Value  260", "DestNode:  7 is NOT Array Var -1",
                              "This Node is part of ALL nodes in  260 that we don't route for, so pakthis = False",
                              kFound}),
       Disposal::Unchanged},
      {"walk over 260/100 into 260/*", 2, 260, 200, 0, hello, walkTable, true, false,
       Join(UpToWalk("260"), {"DestNet:  260 is EQUAL to Array Value  260", "DestNode:  200 is NOT Array Var  100",
                              " 100 is NOT -1 (which mean NO ROUTE All these Nodes, SO PACK THIS PUPPY",
                              "DestNet:  260 is EQUAL to Array Value  260", "DestNode:  200 is NOT Array Var -1",
                              "This Node is part of ALL nodes in  260 that we don't route for, so pakthis = False",
                              kFound}),
       Disposal::Unchanged},
      {"270/1 packed, no walk line, killed", 2, 270, 1, 0, hello, walkTable, true, false,
       Join(UpToWalk("270"), killed), Disposal::Deleted},
      {"270/1 packed and marked", 2, 270, 1, 0x0183, hello, walkTable, true, true,
       Join(UpToWalk("270"), {"Packing Routed Message -> " + kPath, "*",
                              "Config Says I should NOT Delete Processed Messages",
                              "Marking Routed Message as SENT -> " + kPath}),
       Disposal::MarkedSent},
      {"packed, debug off", 2, 270, 1, 0, hello, walkTable, false, false,
       {"Packing Routed Message -> " + kPath, "*", "Killing Routed Message -> " + kPath}, Disposal::Deleted},
      {"zone plays no part", 2, 260, 100, 0, hello, {"1:260/100"}, true, false,
       Join(UpToWalk("260"), {"DestNet:  260 is EQUAL to Array Value  260",
                              "DestNode:  100 is EQUAL to Array Var  100 So DON'T Pack this puppy", "pakthis = False",
                              kFound}),
       Disposal::Unchanged},
      {"net * refuses nothing", 2, 260, 100, 0, hello, {"2:*/*", "2:*/100"}, true, false,
       Join(UpToWalk("260"), killed), Disposal::Deleted},
      {"net * refuses nothing, not even net -1", 2, -1, 100, 0, hello, {"2:*/*", "2:*/100"}, true, false,
       Join({kExamining, kFlagsOff, "Msg Destination:-1 is NOT my Net of 250", kNoKludge, kCompare}, killed),
       Disposal::Deleted},
      {"empty table", 2, 260, 100, 0, hello, {}, true, false, Join(UpToWalk("260"), killed), Disposal::Deleted},
      {"over the size limit", 2, 260, 300, 0, std::string(32766 - 190, 'x'), {"2:260/100"}, true, false,
       Join({"MESSAGE BODY EXCEEDS MAXIMUM SIZE -> " + kPath},
            Join(UpToWalk("260"), {"DestNet:  260 is EQUAL to Array Value  260", "DestNode:  300 is NOT Array Var  100",
                                   " 100 is NOT -1 (which mean NO ROUTE All these Nodes, SO PACK THIS PUPPY"})),
       Disposal::Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteRoutingConfig(dir, c.debug, c.deleteOff, c.noRoute);
    // The packet is created inside OUT, so the directory has to exist before the run.
    dir.makeDir("OUT");
    TestMessage message;
    // Nothing is cut at a NUL on this path: a marked file keeps the leftovers.
    message.toUserName = std::string("Bob\0xyz", 7);
    message.subject = std::string("subj\0left", 9);
    message.destZone = c.destZone;
    message.destNet = c.destNet;
    message.destNode = c.destNode;
    message.attribute = c.attribute;
    message.body = c.body;
    // Kept from before the run as the reference for what the file holds afterwards.
    const std::string stored = StoredMessageBytes(message);
    dir.write("NETMAIL/5.MSG", stored);

    // A message changes only if it was packed, so the expected disposal also decides the exit
    // code, 2 or 0, and the number of packets, one or none.
    const bool packed = c.after != Disposal::Unchanged;
    EXPECT_EQ(RunInProcess(dir.path(), ""), packed ? 2 : 0) << c.what;
    auto lines = MessageLines(dir, kPath);
    for (std::string& line : lines) {
      // The rest of the packet name is not fixed, so a line that starts this way is reduced to the
      // "*" the table uses.
      if (line.rfind("New PKT Filename is -> OUT\\NS", 0) == 0) line = "*";
    }
    EXPECT_EQ(lines, c.lines) << c.what;
    const auto packets = Packets(dir);
    // Has to stop the test on a mismatch, because packets[0] is read below.
    ASSERT_EQ(packets.size(), packed ? 1u : 0u) << c.what;
    if (packed) {
      // The packet is addressed to the message's own destination.
      const std::string packet = dir.read("OUT/" + packets[0]);
      // The words are read unsigned, so the case with net -1 has to match 0xFFFF.
      EXPECT_EQ(WordAt(packet, 62), static_cast<std::uint16_t>(c.destNode)) << c.what;
      EXPECT_EQ(WordAt(packet, 66), static_cast<std::uint16_t>(c.destNet)) << c.what;
    }
    // Every byte but the attribute as stored, the names with their leftovers after the NUL.
    ExpectDisposal(dir, "NETMAIL/5.MSG", stored, c.after, StoredWithAttribute(stored, c.attribute | 0x0008));
  }
}

// Deleting or marking may only follow a written packet; otherwise the message would be lost or
// never sent. Both DELETE settings are tried, since each takes its own path after packing.
TEST(DecideRouting, UnwrittenPacketLeavesTheMessageForALaterRun) {
  for (const bool deleteOff : {false, true}) {
    ScratchDir dir;
    // Debug is on so that a "Config Says" line would show up if the run got as far as disposing of
    // the message. The empty table keeps NOROUTE from refusing 270/1 first.
    WriteRoutingConfig(dir, true, deleteOff, {});
    TestMessage message;
    message.destNet = 270;
    message.destNode = 1;
    const std::string stored = StoredMessageBytes(message);
    dir.write("NETMAIL/5.MSG", stored);
    // OUT removed once the run has started: the packet cannot be created.
    dir.makeDir("OUT");
    // Armed before the run, which happens in this same process. The removal works only while OUT
    // is empty, as rmdir refuses a directory with entries.
    ASSERT_TRUE(platform::ArmActionPlan("open:1:NETSHIP.LOG rmdir OUT"));

    RunInProcess(dir.path(), "");
    const auto lines = MessageLines(dir, kPath);
    // Stops here when nothing was logged, since back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Packet Not Written, Message Left For a Later Run -> " + kPath) << deleteOff;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("Config Says"), std::string::npos) << line;
      EXPECT_EQ(line.find("Routed Message as SENT"), std::string::npos) << line;
      EXPECT_EQ(line.find("Killing"), std::string::npos) << line;
    }
    // Equal to the last byte, so the sent bit was not set either and a later run can still pack
    // the message.
    EXPECT_EQ(dir.read("NETMAIL/5.MSG"), stored) << deleteOff;
    // Shows that the planned removal did take place, and that the run did not make the directory
    // again.
    EXPECT_FALSE(dir.exists("OUT"));
  }
}
