// The configuration file as the reader takes it: key order, where keys may
// stand, the value forms, the NOROUTE section, and the lines that end a run.
#include <gtest/gtest.h>

#include <functional>

#include "config/read_configuration.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "output/screen.h"
#include "platform/process/console.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

// Every line, the last included, ends in CR LF; an empty string gives a blank line.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string content;
  for (const auto& line : lines) content += line + "\r\n";
  return content;
}

// Entries count from 1, so number is the index as it stands, and -1 in either field is a star.
void ExpectEntry(const Settings& s, int number, int net, int node) {
  EXPECT_EQ(s.noRoute.entries[number].net, net) << "entry " << number;
  EXPECT_EQ(s.noRoute.entries[number].node, node) << "entry " << number;
}

}  // namespace

// Each case is a whole configuration file and a check of the settings it leaves, run one after
// another in this process.
TEST(Configuration, LinesAreReadAsTheKeysSay) {
  struct Case {
    const char* what;
    std::string content;
    std::function<void(const Settings&)> check;
  };
  const Case cases[] = {
      {"no known key leaves the defaults", CrLf({"hello", "just text", ""}),
       [](const Settings& s) {
         EXPECT_EQ(s.outboundDir, "");
         EXPECT_EQ(s.ownZone, 0);
         EXPECT_EQ(s.ownPoint, 0);
         EXPECT_TRUE(s.deleteProcessed);
         EXPECT_FALSE(s.debug);
         EXPECT_EQ(s.logFileName, "NETSHIP.LOG");
         EXPECT_EQ(s.noRoute.entryCount, 0);
       }},
      {"any case, anywhere in the line, backslash added",
       CrLf({"  outbound: c:\\fido\\out  ", "set the Packets: d:\\in\\", "logfile: c:\\logs\\ship.log "}),
       [](const Settings& s) {
         // Values are trimmed and put in capitals. A directory gets a closing backslash unless it
         // has one, as PACKETS shows; the log's file name gets none.
         EXPECT_EQ(s.outboundDir, "C:\\FIDO\\OUT\\");
         EXPECT_EQ(s.packetsDir, "D:\\IN\\");
         EXPECT_EQ(s.logFileName, "C:\\LOGS\\SHIP.LOG");
       }},
      {"the first key in the order decides; the value follows the first colon",
       CrLf({"NETMAIL: c:\\mail", "NODE: 5 ZONE: 2", "x:y AREAMGR: areafix"}),
       [](const Settings& s) {
         // ZONE is tried before NODE, so the line "NODE: 5 ZONE: 2" sets the zone. Its value is
         // still what follows the first colon, which reads as 5, and the node stays 0.
         EXPECT_EQ(s.netmailDir, "C:\\MAIL\\");
         EXPECT_EQ(s.ownNet, 0);
         EXPECT_EQ(s.ownZone, 5);
         EXPECT_EQ(s.ownNode, 0);
         // The first colon here is the one after x, so the key's own name becomes part of the
         // value.
         EXPECT_EQ(s.areaMgrName, "Y AREAMGR: AREAFIX");
       }},
      {"OUTBOUND: alone is the root", CrLf({"OUTBOUND:"}),
       [](const Settings& s) { EXPECT_EQ(s.outboundDir, "\\"); }},
      {"a tab before ';' is no comment", CrLf({"\t; FILEMGR:  filefix ", "; AREAMGR: areafix"}),
       [](const Settings& s) {
         // A comment needs its ';' in the first column; with a tab before it the line is searched
         // for keys like any other.
         EXPECT_EQ(s.fileMgrName, "FILEFIX");
         EXPECT_EQ(s.areaMgrName, "");
       }},
      {"DEBUG: ON and DEBUG:OFF leave debug off, DELETE:ON leaves deleting on",
       CrLf({"DEBUG: ON", "DEBUG:OFF", "DELETE:ON"}),
       [](const Settings& s) {
         // The switch words are matched with no blank after the colon, so "DEBUG: ON" is not
         // "DEBUG:ON".
         EXPECT_FALSE(s.debug);
         EXPECT_TRUE(s.deleteProcessed);
       }},
      {"debug:on and delete:off with trailing text", CrLf({"debug:on please", "Delete:Off now"}),
       [](const Settings& s) {
         EXPECT_TRUE(s.debug);
         EXPECT_FALSE(s.deleteProcessed);
       }},
      {"numbers by the leading-number rule, the last occurrence wins",
       CrLf({"ZONE: 1", "ZONE: +2abc", "NET:   -32768", "NODE: none", "point: 7"}),
       [](const Settings& s) {
         // Reading stops at the first character that does not belong to the number, so "+2abc"
         // gives 2, and "none" gives 0. -32768 is the lowest value 16 bits hold.
         EXPECT_EQ(s.ownZone, 2);
         EXPECT_EQ(s.ownNet, -32768);
         EXPECT_EQ(s.ownNode, 0);
         EXPECT_EQ(s.ownPoint, 7);
       }},
      {"DEST with a zone, any zone", CrLf({"DEST: 3:250/101"}),
       [](const Settings& s) {
         EXPECT_EQ(s.destNet, 250);
         EXPECT_EQ(s.destNode, 101);
       }},
      // The zone plays no part in any decision, so no zone can end the run.
      {"DEST with a zone beyond 16 bits", CrLf({"DEST: 99999:250/101"}),
       [](const Settings& s) {
         EXPECT_EQ(s.destNet, 250);
         EXPECT_EQ(s.destNode, 101);
       }},
      {"DEST without a zone changes nothing", CrLf({"DEST: 2:250/101", "DEST: 251/7"}),
       [](const Settings& s) {
         // "251/7" has no colon of its own after the key's, so the line is passed over and the
         // earlier 250/101 stays.
         EXPECT_EQ(s.destNet, 250);
         EXPECT_EQ(s.destNode, 101);
       }},
      {"NOROUTE entries, stars and blanks",
       CrLf({"NOROUTE: rest ignored", "2:250/*", "", "just a comment", "  2:*/* ", "2:250/ *", "1:5/6"}),
       [](const Settings& s) {
         // Blank lines and lines without a colon make no entry, which leaves four. In "2:250/ *"
         // the blank before the star keeps it from being one, so the node is read as a number and
         // gives 0.
         ASSERT_EQ(s.noRoute.entryCount, 4);
         ExpectEntry(s, 1, 250, -1);
         ExpectEntry(s, 2, -1, -1);
         ExpectEntry(s, 3, 250, 0);
         ExpectEntry(s, 4, 5, 6);
       }},
      {"after NOROUTE: comments with a colon are entries, keys are not recognised",
       CrLf({"NOROUTE:", "; route 2:250/* for others", "debug:on 2:5/6"}),
       [](const Settings& s) {
         // A star counts when it is the whole field: "* for others" is read as a number and gives
         // 0. In the second line the net is the text between the first colon and the slash, "on
         // 2:5", which gives 0 too.
         ASSERT_EQ(s.noRoute.entryCount, 2);
         ExpectEntry(s, 1, 250, 0);
         ExpectEntry(s, 2, 0, 6);
         EXPECT_FALSE(s.debug);
       }},
      {"NOROUTE: as the last line gives an empty table", CrLf({"ZONE: 2", "NOROUTE:"}),
       [](const Settings& s) { EXPECT_EQ(s.noRoute.entryCount, 0); }},
      {"Ctrl-Z ends the file", CrLf({"AREAMGR: abc\x1a" "def", "ZONE: 2"}) + "\x1a" + CrLf({"NET: 5"}),
       [](const Settings& s) {
         // Ctrl-Z cuts the value in the middle of its line, and the ZONE and NET lines after it
         // are never reached.
         EXPECT_EQ(s.areaMgrName, "ABC");
         EXPECT_EQ(s.ownZone, 0);
         EXPECT_EQ(s.ownNet, 0);
       }},
  };
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("netship.cfg", c.content);
    // settings is shared by the whole process; without the reset a case would see the values of
    // the one before.
    ResetRunState();
    ReadConfiguration(dir.pathOf("netship.cfg"));
    c.check(settings);
  }
}

// The table holds 100 entries; what lies beyond is counted, not stored.
TEST(Configuration, EntriesBeyondTheHundredthAreCountedNotStored) {
  std::vector<std::string> lines = {"NOROUTE:"};
  // Net i goes with node 1000 + i, so an entry stored in the wrong place or twice shows up by its
  // numbers.
  for (int i = 1; i <= 105; ++i) lines.push_back("2:" + std::to_string(i) + "/" + std::to_string(1000 + i));
  ScratchDir dir;
  dir.write("netship.cfg", CrLf(lines));
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  ResetRunState();
  ReadConfiguration(dir.pathOf("netship.cfg"));
  ASSERT_EQ(settings.noRoute.entryCount, 100);
  for (int i = 1; i <= 100; ++i) ExpectEntry(settings, i, i, 1000 + i);
  // 105 lines less the 100 stored; the run reports this count in its log when it is above 0.
  EXPECT_EQ(settings.noRoute.linesIgnored, 5);
}

// A value that cannot be read ends the run before the log is open: exit
// code 255, the failure's code on the report screen, nothing logged.
TEST(Configuration, UnreadableValuesEndTheRun) {
  struct Case {
    std::vector<std::string> lines;
    int code;
  };
  // Code 5 comes from an address whose colon or slash is missing or in the wrong order, code 6
  // from a number beyond 16 bits. After NOROUTE: even a NETMAIL line is read as an address, and it
  // has no slash.
  const Case cases[] = {
      {{"NOROUTE:", "NETMAIL: C:\\MAIL"}, 5},
      {{"NOROUTE:", "2/250:3"}, 5},
      {{"DEST: 2:250"}, 5},
      {{"ZONE: 40000"}, 6},
      {{"NOROUTE:", "2:-32769/1"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    ScratchDir dir;
    WriteConfig(dir, "netship.cfg", c.lines);
    EXPECT_EQ(RunInProcess(dir.path(), ""), 255);
    const std::string detected = "Error Detected =  " + std::to_string(c.code) + "  in Main Module";
    // The row is compared up to the length of the expected text, so whatever follows it does not
    // matter.
    EXPECT_EQ(RowText(4).substr(0, detected.size()), detected);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"netship.cfg"});
  }
}

// The reader takes at most 1 MiB and lines of at most 4,096 bytes: beyond
// that the run ends with one line before anything else is done.
TEST(Configuration, TooLargeAFileOrLineEndsTheRun) {
  struct Case {
    const char* what;
    std::string content;
    std::string line;  // empty: read as usual
  };
  const std::string comment = ";" + std::string(4094, 'c') + "\r\n";  // a line of exactly 4,095 bytes
  // Whole comment lines of 4097 bytes, line end included, are added while they fit: 255 of them,
  // 1044735 bytes.
  std::string mebibyte;
  while (mebibyte.size() + comment.size() <= (1u << 20)) mebibyte += comment;
  const std::string longest = "ZONE: 2\r\n;" + std::string(4095, 'x') + "\r\n";  // its second line: 4,096 bytes
  // The first file is cut to exactly 1048576 bytes, ending inside a comment line. The second is
  // filled up with 3842 semicolons, a last line well under the line limit, so the total alone is
  // at fault. In the third the ';' and 4096 x make 4097 bytes; the line end is not counted.
  const Case cases[] = {
      {"a line of the limit, 1 MiB in all", longest + mebibyte.substr(0, (1u << 20) - longest.size()), ""},
      {"one byte over 1 MiB", mebibyte + std::string((1u << 20) + 1 - mebibyte.size(), ';'),
       "Configuration Too Large -> netship.cfg Holds More Than 1048576 Bytes"},
      {"a line one byte too long", "ZONE: 2\r\n;" + std::string(4096, 'x') + "\r\nNET: 3\r\n",
       "Configuration Line Too Long -> Line 2 Of netship.cfg Holds More Than 4096 Bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("netship.cfg", c.content);
    const int exitCode = RunInProcess(dir.path(), "");
    if (c.line.empty()) {
      EXPECT_EQ(exitCode, 0);
      // The run resets settings at its start and not at its end, so they can still be looked at
      // here.
      EXPECT_EQ(settings.ownZone, 2);
      continue;
    }
    EXPECT_EQ(exitCode, 255);
    EXPECT_EQ(ShownRow(1), c.line);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"netship.cfg"});
  }
}
