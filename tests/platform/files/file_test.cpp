// Files as they stand: the codes their failures report, what was opened,
// locks held by other processes, fields written and read in one call.
#include "platform/platform_fixture.h"

TEST_F(PlatformTest, FailuresReportTheCodeThatNamesThem) {
  dir.write("plain.txt", "text");
  const std::string root = Dos(dir.path());
  // The codes are listed in the order in which the step reports them, and an extra or missing
  // report fails the row.
  struct Case {
    const char* what;
    std::function<void()> step;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"open a missing file", [&] { platform::File f; platform::Open(f, root + "\\missing.txt", platform::OpenMode::ReadOnly); },
       {53}},
      {"open in a missing directory",
       [&] { platform::File f; platform::Open(f, root + "\\NoDir\\x.txt", platform::OpenMode::ReadOnly); }, {76}},
      {"append in a missing directory",
       [&] { platform::File f; platform::Open(f, root + "\\NoDir\\x.txt", platform::OpenMode::Append); }, {76}},
      {"delete a missing file", [&] { platform::DeleteHostFile(platform::HostPath(root + "\\missing.txt")); }, {53}},
      {"delete in a missing directory", [&] { platform::DeleteHostFile(platform::HostPath(root + "\\NoDir\\x.txt")); }, {76}},
      {"a file taken as a directory",
       [&] { platform::File f; platform::Open(f, root + "\\plain.txt\\x", platform::OpenMode::ReadOnly); }, {76}},
      {"a name too long", [&] { platform::File f; platform::Open(f, root + "\\" + std::string(300, 'n'), platform::OpenMode::Append); },
       {64}},
      {"a file whose open failed stays closed",
       [&] {
         // Four calls give three codes: 53 from Open, 52 from Read, 52 from Write, and none from
         // Close on a file that never opened.
         platform::File f;
         platform::Open(f, root + "\\missing.txt", platform::OpenMode::ReadOnly);
         char byte;
         platform::Read(f, &byte, 1);
         platform::Write(f, "x");
         platform::Close(f);
       },
       {53, 52, 52}},
      {"reading a file open for appending",
       [&] {
         // The open itself succeeds and reports nothing, so the single 62 comes from the Read.
         platform::File f;
         platform::Open(f, root + "\\plain.txt", platform::OpenMode::Append);
         char byte;
         platform::Read(f, &byte, 1);
       },
       {62}},
  };
  for (const Case& c : cases) {
    // Taking the codes after the step also empties the list, so the next row starts with none.
    c.step();
    EXPECT_EQ(TakeReportedCodes(), c.codes) << c.what;
  }
  // Opening for append makes a missing file, but must not make the directory above it.
  EXPECT_FALSE(dir.exists("NoDir"));
}

// A stored file is taken only as the regular, singly linked file its name
// holds; links and special files are refused without waiting on them.
TEST_F(PlatformTest, StoredFilesAreOpenedAsTheyStand) {
  const std::string root = Dos(dir.path());
  dir.write("outside.txt", "not mail");
  dir.write("plain.msg", "mail");
  dir.write("twice.msg", "mail");
  // The second name raises the link count of twice.msg to two, which is enough to refuse it
  // although it is a regular file.
  ASSERT_EQ(::link(dir.pathOf("twice.msg").c_str(), dir.pathOf("second.msg").c_str()), 0);
  ASSERT_EQ(::symlink(dir.pathOf("outside.txt").c_str(), dir.pathOf("link.msg").c_str()), 0);
  // Nobody opens the other end of this fifo, so an open that waited for a partner would hang the
  // test.
  ASSERT_EQ(::mkfifo(dir.pathOf("fifo.msg").c_str(), 0644), 0);
  dir.makeDir("dir.msg");
  struct Case {
    const char* name;
    bool taken;
  };
  for (const Case& c : {Case{"plain.msg", true}, Case{"twice.msg", false}, Case{"link.msg", false},
                        Case{"fifo.msg", false}, Case{"dir.msg", false}}) {
    platform::File f;
    EXPECT_EQ(platform::OpenStoredFile(f, root + "\\" + c.name, platform::OpenMode::ReadWrite), c.taken) << c.name;
    EXPECT_EQ(f.isOpen(), c.taken) << c.name;
    // A refusal reports one 75, whichever of the four kinds it met.
    EXPECT_EQ(TakeReportedCodes(), c.taken ? std::vector<int>{} : std::vector<int>{75}) << c.name;
  }
  // The target of link.msg was not changed through the link.
  EXPECT_EQ(dir.read("outside.txt"), "not mail");
}

// Later steps ask about what was opened: whether it changed, whether its
// name still leads to it, and where it really is.
TEST_F(PlatformTest, WhatWasOpenedIsKnownByItself) {
  const std::string root = Dos(dir.path());
  dir.write("a.msg", "mail");
  platform::File f;
  ASSERT_TRUE(platform::OpenStoredFile(f, root + "\\a.msg", platform::OpenMode::ReadWrite));
  EXPECT_TRUE(platform::UnchangedSinceOpen(f));
  EXPECT_TRUE(platform::StillAsOpened(dir.pathOf("a.msg"), f));
  EXPECT_EQ(platform::OpenedHostPath(f), std::filesystem::canonical(dir.pathOf("a.msg")).string());

  // The open file keeps its identity through a rename: f now belongs to b.msg, and OpenedHostPath
  // must answer with the new name.
  std::filesystem::rename(dir.pathOf("a.msg"), dir.pathOf("b.msg"));
  // The same name, text and length as before, so a check that compared these alone would take it
  // for the opened file.
  dir.write("a.msg", "mail");  // another file under the old name
  EXPECT_FALSE(platform::StillAsOpened(dir.pathOf("a.msg"), f));
  EXPECT_EQ(platform::OpenedHostPath(f), std::filesystem::canonical(dir.pathOf("b.msg")).string());

  // This rewrites the file f holds, from 4 bytes to 14, so it no longer stands as it was opened.
  dir.write("b.msg", "mail, and more");
  EXPECT_FALSE(platform::UnchangedSinceOpen(f));
  // Truncation goes through the open file, not through the name it was opened by: b.msg becomes
  // empty and the new a.msg keeps its text.
  EXPECT_TRUE(platform::TruncateOpened(f));
  platform::Close(f);
  EXPECT_EQ(dir.read("b.msg"), "");
  EXPECT_EQ(dir.read("a.msg"), "mail");
}

// A file another program has locked is in use: nothing under our refused
// lock is read or written. A lock that fails for another reason is
// reported and the work goes on.
TEST_F(PlatformTest, LocksHeldElsewhereRefuseReadsAndWrites) {
  dir.write("12.msg", "stored message");
  const std::string dosPath = Dos(dir.path()) + "\\12.MSG";
  struct Case {
    const char* what;
    bool otherHoldsLock;
    int injectedLockErrno;
    std::vector<int> codes;
    bool readSucceeds;
  };
  // With the lock held elsewhere, LockWhole, Read and Write report 70 each. With ENOLCK only
  // LockWhole reports, and the Read then goes through.
  const Case cases[] = {
      {"held by another process", true, 0, {70, 70, 70}, false},
      {"locking not supported", false, ENOLCK, {75}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The child tells through ready that its lock stands, and waits on release until the parent
    // has finished its checks.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = -1;
    if (c.otherHoldsLock) {
      // Locks taken with fcntl belong to a process and do not conflict within it, so the holder
      // has to be a process of its own.
      holder = ::fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        const int fd = ::open(dir.pathOf("12.msg").c_str(), O_RDWR);
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        // A range may reach past the end of the file: 100 bytes cover the 14 stored ones.
        region.l_len = 100;
        // A failed lock is sent as 'n', so the parent stops at its assertion instead of testing
        // without a lock.
        const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        // Blocks here to keep the lock, which the system drops when the process ends. The child
        // leaves by _exit so that it does not run the parent's cleanup or the remaining tests.
        char done;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
      }
      char ok = 0;
      // Waits for the child's answer; without it the parent could lock the file first.
      ASSERT_EQ(::read(ready[0], &ok, 1), 1);
      ASSERT_EQ(ok, 'y');
    }
    if (c.injectedLockErrno != 0) platform::InjectFault(platform::FileOp::Lock, 1, c.injectedLockErrno);

    platform::File f;
    ASSERT_TRUE(platform::Open(f, dosPath, platform::OpenMode::ReadWrite));
    // The result is false in both rows, so it is the reported code that tells a lock held
    // elsewhere from one that could not be had.
    EXPECT_FALSE(platform::LockWhole(f));
    char buffer[32] = {};
    const auto n = platform::Read(f, buffer, sizeof buffer);
    // Tried only where it must be refused, so the stored text has to be unchanged in both rows.
    if (!c.readSucceeds) platform::Write(f, "overwritten");
    // Unlocking after a lock that was not obtained succeeds and adds no code.
    EXPECT_TRUE(platform::UnlockWhole(f));
    platform::Close(f);
    EXPECT_EQ(n.has_value(), c.readSucceeds);
    if (c.readSucceeds) {
      EXPECT_EQ(std::string(buffer, *n), "stored message");
    }
    EXPECT_EQ(TakeReportedCodes(), c.codes);
    EXPECT_EQ(dir.read("12.msg"), "stored message");

    (void)!::write(release[1], "x", 1);
    if (holder > 0) ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

// Fields written in one call come out as one Write per field would leave
// them: the same bytes and the same reports, with a field failing in the
// seam or the file size limit cutting a field short.
TEST_F(PlatformTest, FieldsWrittenTogetherAsOneByOne) {
  // The fields end at bytes 60, 62, 64, 364 and 366. A limit of 100 therefore cuts the fourth
  // field after 36 bytes, and a limit of 62 falls exactly behind "ab".
  const std::vector<std::string> fields = {std::string(60, 'h'), "ab", "cd", std::string(300, 'b'), "ef"};
  // These are views into fields, which must stay alive and unchanged while they are used.
  const std::vector<std::string_view> ranges(fields.begin(), fields.end());
  struct Case {
    const char* what;
    int failingWrite;    // 0: none
    rlim_t sizeLimit;    // RLIM_INFINITY: none
  };
  const Case cases[] = {
      {"every field goes well", 0, RLIM_INFINITY}, {"the first fails", 1, RLIM_INFINITY},
      {"a middle one fails", 3, RLIM_INFINITY},     {"the last fails", 5, RLIM_INFINITY},
      {"the limit inside a field", 0, 100},         {"the limit between fields", 0, 62},
      {"a failure and the limit", 2, 200},
  };
  // By default this signal ends the process when a write passes the size limit. Ignored, it lets
  // the write fail with an error that can be reported.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit previousLimit{};
  ::getrlimit(RLIMIT_FSIZE, &previousLimit);
  for (const Case& c : cases) {
    std::string written[2];
    std::vector<int> codes[2];
    // Pass 0 writes field by field and sets the expected result; pass 1 writes them together. The
    // pass number is the index into written and codes.
    for (int together = 0; together < 2; ++together) {
      const std::string name = std::string(together ? "together" : "apart") + ".pkt";
      platform::File f;
      ASSERT_TRUE(platform::Open(f, Dos(dir.pathOf(name)), platform::OpenMode::Truncate));
      // Naming the file keeps writes to other files out of the count.
      if (c.failingWrite > 0) platform::InjectFault(platform::FileOp::Write, c.failingWrite, EIO, name);
      // Only the soft limit is lowered. A process without privileges could not raise the hard
      // limit again. The limit holds for the whole process, so it is lifted right after the
      // writes.
      const rlimit limit{c.sizeLimit, previousLimit.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      bool all = true;
      if (together) {
        all = platform::WriteFields(f, ranges);
      } else {
        // The &= does not stop at a failure: the fields after a failed one are still tried, and
        // WriteFields has to match that.
        for (const auto& field : ranges) all &= platform::Write(f, field);
      }
      ::setrlimit(RLIMIT_FSIZE, &previousLimit);
      platform::Close(f);
      platform::ClearFaults();
      EXPECT_EQ(all, c.failingWrite == 0 && c.sizeLimit == RLIM_INFINITY) << c.what;
      written[together] = dir.read(name);
      codes[together] = TakeReportedCodes();
    }
    EXPECT_EQ(written[1], written[0]) << c.what;
    EXPECT_EQ(codes[1], codes[0]) << c.what;
    EXPECT_EQ(codes[1].empty(), c.failingWrite == 0 && c.sizeLimit == RLIM_INFINITY) << c.what;
  }
  ::signal(SIGXFSZ, previousHandler);
}

// Two reads taken in one call answer as two Read steps would: a fault at
// either fails that part alone, a file shorter than the first part leaves
// the second unread.
TEST_F(PlatformTest, TwoReadsTakenTogetherAsOneByOne) {
  struct Case {
    const char* what;
    std::string content;
    int failingRead;  // 0: none
  };
  // The first part asks for 10 bytes and the second for 4. "hhh" gives 3 and then nothing, while
  // ten 'h' and "bo" give 10 and 2.
  const Case cases[] = {
      {"both parts whole", std::string(10, 'h') + "body", 0},
      {"the first fails", std::string(10, 'h') + "body", 1},
      {"the second fails", std::string(10, 'h') + "body", 2},
      {"the second cut short", std::string(10, 'h') + "bo", 0},
      {"the first cut short", "hhh", 0},
  };
  for (const Case& c : cases) {
    dir.write("two.msg", c.content);
    // Indexed by pass, then by part; pass 0 is the pair of plain reads.
    std::string parts[2][2];
    std::optional<std::size_t> got[2][2];
    std::vector<int> codes[2];
    for (int together = 0; together < 2; ++together) {
      platform::File f;
      // Opened anew in each pass, so both start reading at the first byte.
      ASSERT_TRUE(platform::OpenStoredFile(f, Dos(dir.pathOf("two.msg")), platform::OpenMode::ReadOnly));
      if (c.failingRead > 0) platform::InjectFault(platform::FileOp::Read, c.failingRead, EIO);
      std::string first(10, '\0');
      std::string second(4, '\0');
      if (together) {
        // The second buffer is handed over with the first call, but its result is asked for
        // through ahead, so the buffer must outlive both calls.
        platform::ReadAhead ahead;
        got[1][0] = platform::ReadWithAhead(f, first.data(), first.size(), second.data(), second.size(), ahead);
        got[1][1] = platform::ReadAheadPart(f, ahead);
      } else {
        got[0][0] = platform::Read(f, first.data(), first.size());
        got[0][1] = platform::Read(f, second.data(), second.size());
      }
      platform::ClearFaults();
      // A failed read counts as empty text here, whatever its buffer holds.
      parts[together][0] = first.substr(0, got[together][0].value_or(0));
      parts[together][1] = second.substr(0, got[together][1].value_or(0));
      codes[together] = TakeReportedCodes();
    }
    for (int part = 0; part < 2; ++part) {
      // Comparing the optionals keeps a failed read, which has no value, apart from one that met
      // the end and read 0 bytes.
      EXPECT_EQ(got[1][part], got[0][part]) << c.what << " part " << part;
      EXPECT_EQ(parts[1][part], parts[0][part]) << c.what << " part " << part;
    }
    EXPECT_EQ(codes[1], codes[0]) << c.what;
  }
}
