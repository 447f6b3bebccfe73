// The DOS directory search over a host directory: which names a listing
// presents, in what form, and the codes it ends with.
#include "platform/directories/directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fault_seam.h"
#include "support/test_support.h"

namespace {

// When the first call already fails, firstCode and endCode hold the same code and names stays
// empty.
struct ListResult {
  int firstCode = 0;
  std::vector<std::string> names;  // sorted: directory order is the host's
  int endCode = 0;
};

// Runs one search to its end. FindNextMatch takes no argument, so the search it continues is kept
// behind the platform calls, and each name is taken before the next step moves on. The first
// nonzero code ends the loop.
ListResult ListAll(const std::string& pattern, int mask = 0) {
  ListResult result;
  int code = result.firstCode = platform::FindFirstMatch(pattern, mask);
  while (code == 0) {
    // Twelve characters hold the longest name, 8 + dot + 3, with no terminator, so the length
    // comes from the return value.
    char buffer[12];
    const int n = platform::FoundName(buffer, sizeof buffer);
    result.names.emplace_back(buffer, static_cast<std::size_t>(n));
    code = platform::FindNextMatch();
  }
  result.endCode = code;
  std::sort(result.names.begin(), result.names.end());
  return result;
}

}  // namespace

TEST(Directory, ListsOnlyPlainEightDotThreeFiles) {
  ScratchDir dir;
  for (const char* name : {"1.msg", "2.Msg", "ABC.MSG", "12345678.MSG", "-5.MSG", "123456789.MSG", "1.MSGX",
                           ".hidden.msg", ".msg", "a.b.msg", "my msg.msg", "3.txt", "NOEXT", "7.MS", "\xe4.msg"}) {
    dir.write(std::string("netmail/") + name, "x");
  }
  // This directory and the link below have names that fit the pattern. They are left out for what
  // they are, not for how they are called.
  dir.makeDir("netmail/SUB.MSG");
  ASSERT_EQ(::symlink("1.msg", dir.pathOf("netmail/LINK.MSG").c_str()), 0);

  const ListResult all = ListAll(dir.path() + "\\NETMAIL\\*.msg");
  EXPECT_EQ(all.firstCode, 0);
  // Byte order puts '-' before the digits, and "1.MSG" before "12345678.MSG" because '.' sorts
  // before '2'.
  EXPECT_EQ(all.names, (std::vector<std::string>{"-5.MSG", "1.MSG", "12345678.MSG", "2.MSG", "ABC.MSG"}));
  EXPECT_EQ(all.endCode, 18);
}

TEST(Directory, WildcardsInBaseAndExtension) {
  ScratchDir dir;
  for (const char* name : {"1.MSG", "12.msg", "123.MSG", "NOEXT", "4.TXT", "15.MS"}) dir.write(name, "x");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.msg", {"1.MSG", "12.MSG", "123.MSG"}},
      {"?.MSG", {"1.MSG"}},
      {"??.MSG", {"1.MSG", "12.MSG"}},
      {"1*.M*", {"1.MSG", "12.MSG", "123.MSG", "15.MS"}},
      {"*.*", {"1.MSG", "12.MSG", "123.MSG", "15.MS", "4.TXT", "NOEXT"}},
      {"*", {"NOEXT"}},
      {"12.MSG", {"12.MSG"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListAll(dir.path() + "/" + c.pattern).names, c.names) << c.pattern;
  }
}

TEST(Directory, Codes) {
  ScratchDir dir;
  dir.makeDir("EMPTY");
  // A single file, so that in the "found" row the first FindNextMatch already meets the end.
  dir.write("FULL/1.MSG", "x");
  struct Case {
    const char* what;
    std::string pattern;
    int faultErrno;
    int firstCode;
  };
  const Case cases[] = {
      {"empty pattern", "", 0, -1},
      {"missing directory", dir.path() + "/MISSING/*.MSG", 0, 3},
      {"a file as directory", dir.path() + "/FULL/1.MSG/*.MSG", 0, 3},
      {"empty directory", dir.path() + "/EMPTY/*.MSG", 0, 18},
      {"found", dir.path() + "/FULL/*.MSG", 0, 0},
      {"listing fails, directory gone", dir.path() + "/FULL/*.MSG", ENOENT, 3},
      {"listing fails otherwise", dir.path() + "/FULL/*.MSG", EIO, 18},
  };
  for (const Case& c : cases) {
    if (c.faultErrno != 0) platform::InjectFault(platform::FileOp::List, 1, c.faultErrno);
    EXPECT_EQ(platform::FindFirstMatch(c.pattern, 0), c.firstCode) << c.what;
    // A fault left armed would reach into the next row.
    platform::ClearFaults();
    // A listing that found nothing, or that is used up, stays ended.
    EXPECT_EQ(platform::FindNextMatch(), 18) << c.what;
    EXPECT_EQ(platform::FindNextMatch(), 18) << c.what;
  }
}

TEST(Directory, FoundNameNeedsTwelveCharacters) {
  ScratchDir dir;
  dir.write("12.msg", "x");
  ASSERT_EQ(platform::FindFirstMatch(dir.path() + "/*.MSG", 0), 0);
  char buffer[12];
  // The filler shows which bytes a call touched.
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // Eleven is refused although "12.MSG" needs six: the size asked for is that of the longest name.
  // The refusal leaves the found name in place for the next call.
  EXPECT_EQ(platform::FoundName(buffer, 11), -1);
  EXPECT_EQ(std::string(buffer, 12), std::string(12, '#'));
  EXPECT_EQ(platform::FoundName(buffer, 12), 6);
  EXPECT_EQ(std::string(buffer, 12), "12.MSG######");  // the rest keeps what it held
}
