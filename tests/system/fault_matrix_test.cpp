// Every file operation class failing at each place a routine uses it, over a
// small mail system of every kind of message: the failure is reported with
// its code and texts, the run goes on, the exit code tells only what was
// done, and no mail comes to harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "support/mail_invariant.h"
#include "support/mail_system.h"
#include "support/test_support.h"

namespace {

using platform::FileOp;

// 1.MSG announces B0000000.MO0 (two copy chunks), 2.MSG and 5.MSG are for
// AreaFix, 3.MSG is routed, 4.MSG is for FileFix with bytes after its NULs.
const std::vector<MailKind> kMail = {MailKind::Bundle, MailKind::Robot, MailKind::Routed, MailKind::RobotWithLeftover,
                                     MailKind::Robot};

struct ErrnoReport {
  int err;
  const char* name;
  const char* code;  // as the "Error Detected = " line writes it
  const char* logText;
};

const ErrnoReport kErrnos[] = {
    {ENOENT, "ENOENT", " 53 ", "ERROR: File not found"},  {ENOSPC, "ENOSPC", " 61 ", "ERROR: Disk full"},
    {EACCES, "EACCES", " 70 ", "ERROR: Permission denied"}, {EIO, "EIO", " 57 ", "ERROR: Device I/O error"},
    {EMFILE, "EMFILE", " 67 ", "ERROR: Too many files"},
};

// What becomes of the message the fault hits; every other message is packed
// or moved as without a fault.
enum class Outcome {
  Packed,            // as without the fault (a bundle: moved)
  Kept,              // waiting unchanged, in no packet (a bundle: whole in PACKETS, no copy)
  GroupKept,         // it and every message packed with it in its group: Kept
  CopyFailed,        // a bundle whole in PACKETS, no copy, its message waiting; no error report,
                     // only "!ERROR DURING COPY PROCESS!" after the "MOVING Bundle -> " line
  Duplicate,         // packed, yet waiting unmarked for the next run to pack again
  MarkedInstead,     // packed, its delete failed, so marked Sent: no run packs it again
  NotEmptied,        // the bundle copied, left whole in PACKETS, its message deleted
  AnnouncementKept,  // the bundle moved, its message still waiting
  NothingRead,       // no message examined at all
  RunEnds,           // the run ends with 255
};

enum class Modes { DeleteOn, DeleteOff, Both };

struct Place {
  const char* what;
  FileOp op;
  const char* opName;
  int nth;
  const char* pathPart;
  std::vector<int> errnos;
  std::size_t hit;  // index in kMail
  Outcome outcome;
  Modes modes = Modes::DeleteOn;
  int calls = 1;  // consecutive calls that fail, from the nth on
};

// Ops are counted on the path part only, so log writes and other files do
// not move the count. Packets go out in message order: 2.MSG's is the first,
// 3.MSG's the second (its writes 14 to 26), all in one group. Flushes under
// OUT: the node's record (written afresh for the bundle's step), the bundle
// copy, OUT for the record's name and again for the copy's, then the group's
// flush and OUT once more.
const Place kPlaces[] = {
    // The scan's read of a message.
    {"message open", FileOp::Open, "open", 1, "2.MSG", {ENOENT, EACCES, EMFILE, EIO}, 1, Outcome::Kept, Modes::Both},
    {"message length", FileOp::Length, "length", 1, "2.MSG", {EIO}, 1, Outcome::Kept},
    {"message lock held by another", FileOp::Lock, "lock", 1, "2.MSG", {EACCES}, 1, Outcome::Kept},
    {"message lock failing", FileOp::Lock, "lock", 1, "2.MSG", {EIO}, 1, Outcome::Packed},
    {"message header read", FileOp::Read, "read", 1, "2.MSG", {EIO, EACCES}, 1, Outcome::Kept, Modes::Both},
    {"message body read", FileOp::Read, "read", 2, "2.MSG", {EIO}, 1, Outcome::Kept, Modes::Both},
    {"message close", FileOp::Close, "close", 1, "2.MSG", {EIO}, 1, Outcome::Packed, Modes::Both},
    {"routed message read", FileOp::Read, "read", 1, "3.MSG", {EIO}, 2, Outcome::Kept},
    {"announcement read", FileOp::Read, "read", 1, "1.MSG", {EIO}, 0, Outcome::Kept},
    // The packet writer: under its working name the packet needs no lock.
    {"packet create", FileOp::Create, "create", 1, ".PKT", {ENOSPC, EACCES, EMFILE, EIO}, 1, Outcome::Kept, Modes::Both},
    {"packet header write", FileOp::Write, "write", 1, ".PKT", {ENOSPC, EIO}, 1, Outcome::Kept, Modes::Both},
    {"packet date write", FileOp::Write, "write", 8, ".PKT", {ENOSPC}, 1, Outcome::Kept},
    {"packet end word write", FileOp::Write, "write", 13, ".PKT", {ENOSPC, EIO}, 1, Outcome::Kept, Modes::Both},
    // Packets go to disk in groups: one flush of OUT's file system for them
    // all, and OUT itself once they are named and their messages disposed.
    {"group flush", FileOp::Flush, "flush", 5, "OUT", {EIO, ENOSPC}, 1, Outcome::GroupKept, Modes::Both},
    {"group directory flush", FileOp::Flush, "flush", 6, "OUT", {EIO}, 1, Outcome::Packed, Modes::Both},
    {"packet naming", FileOp::Rename, "rename", 1, ".PKT", {ENOSPC, EIO, EACCES}, 1, Outcome::Kept, Modes::Both},
    {"packet unlock", FileOp::Unlock, "unlock", 1, ".PKT", {EIO}, 1, Outcome::Packed},
    // Named once on disk: a close that fails then loses nothing.
    {"packet close", FileOp::Close, "close", 1, ".PKT", {EIO}, 1, Outcome::Packed, Modes::Both},
    {"routed packet create", FileOp::Create, "create", 2, ".PKT", {ENOSPC}, 2, Outcome::Kept, Modes::Both},
    {"routed packet write", FileOp::Write, "write", 20, ".PKT", {ENOSPC}, 2, Outcome::Kept, Modes::Both},
    // Disposal of a packed message.
    {"kill", FileOp::Delete, "delete", 1, "2.MSG", {ENOENT, EACCES, EIO}, 1, Outcome::MarkedInstead},
    {"routed kill", FileOp::Delete, "delete", 1, "3.MSG", {EACCES}, 2, Outcome::MarkedInstead},
    // The mark writes through the file the read opened, under the lock the
    // read took and kept: no open of its own, and its unlock the only one.
    {"mark: lock refused", FileOp::Lock, "lock", 2, "2.MSG", {EACCES}, 1, Outcome::Duplicate, Modes::DeleteOff},
    {"mark: write", FileOp::Write, "write", 1, "2.MSG", {ENOSPC, EIO}, 1, Outcome::Duplicate, Modes::DeleteOff},
    {"mark: unlock", FileOp::Unlock, "unlock", 1, "2.MSG", {EIO}, 1, Outcome::Packed, Modes::DeleteOff},
    {"mark routed: write", FileOp::Write, "write", 1, "3.MSG", {EIO}, 2, Outcome::Duplicate, Modes::DeleteOff},
    {"mark cut names: write", FileOp::Write, "write", 1, "4.MSG", {EIO}, 3, Outcome::Duplicate, Modes::DeleteOff},
    // The bundle transfer. The bundle is opened once, and closed after its
    // emptying.
    {"bundle open", FileOp::Open, "open", 1, "PACKETS/B", {ENOENT, EACCES, EMFILE, EIO}, 0, Outcome::CopyFailed,
     Modes::Both},
    {"bundle date", FileOp::GetDate, "getdate", 1, "PACKETS/B", {EIO}, 0, Outcome::CopyFailed},
    {"bundle first read", FileOp::Read, "read", 1, "PACKETS/B", {EIO}, 0, Outcome::CopyFailed},
    {"bundle second read", FileOp::Read, "read", 2, "PACKETS/B", {EIO}, 0, Outcome::CopyFailed},
    {"copy create", FileOp::Create, "create", 1, "OUT/B", {ENOSPC, EACCES, EMFILE}, 0, Outcome::CopyFailed},
    {"copy first write", FileOp::Write, "write", 1, "OUT/B", {ENOSPC, EIO}, 0, Outcome::CopyFailed},
    {"copy second write", FileOp::Write, "write", 2, "OUT/B", {ENOSPC}, 0, Outcome::CopyFailed},
    {"copy date", FileOp::SetDate, "setdate", 1, "OUT/B", {EIO, EACCES}, 0, Outcome::CopyFailed},
    {"copy flush", FileOp::Flush, "flush", 1, "OUT/B", {EIO}, 0, Outcome::CopyFailed},
    // The step is in the node's record before the copy is made, and on disk,
    // its name too, before the copy is named.
    {"bundle step recorded", FileOp::Flush, "flush", 1, "OUT/.netship-", {EIO}, 0, Outcome::CopyFailed},
    {"bundle step's name flush", FileOp::Flush, "flush", 3, "OUT", {EIO}, 0, Outcome::CopyFailed},
    {"copy directory flush", FileOp::Flush, "flush", 4, "OUT", {EIO}, 0, Outcome::CopyFailed},
    {"copy naming", FileOp::Rename, "rename", 1, "OUT/B", {ENOSPC, EIO}, 0, Outcome::CopyFailed},
    {"copy close", FileOp::Close, "close", 1, "OUT/B", {EIO}, 0, Outcome::CopyFailed},
    {"bundle emptying", FileOp::Create, "create", 1, "PACKETS/B", {EACCES, EIO}, 0, Outcome::NotEmptied, Modes::Both},
    {"bundle close after emptying", FileOp::Close, "close", 1, "PACKETS/B", {EIO}, 0, Outcome::Packed},
    {"announcement kill", FileOp::Delete, "delete", 1, "1.MSG", {EACCES, EIO}, 0, Outcome::AnnouncementKept,
     Modes::Both},
    // The listing, which reports no failure of its own.
    {"listing", FileOp::List, "list", 1, "NETMAIL", {ENOENT, EACCES, EMFILE, EIO}, 0, Outcome::NothingRead},
    // The log failing: at its open, and at a write whose report fails too.
    {"log open", FileOp::Open, "open", 1, "NETSHIP.LOG", {EACCES, EMFILE}, 0, Outcome::RunEnds},
    {"log write", FileOp::Write, "write", 12, "NETSHIP.LOG", {ENOSPC, EIO}, 0, Outcome::RunEnds, Modes::DeleteOn, 2},
};

struct Expected {
  MailReport figures;
  int exitCode = 0;
};

Expected ExpectedFor(const Place& place) {
  Expected expected;
  MailReport& f = expected.figures;
  bool packet = false, moved = false;
  for (std::size_t n = 0; n < kMail.size(); ++n) {
    Outcome outcome = n == place.hit ? place.outcome : Outcome::Packed;
    const bool bundle = kMail[n] == MailKind::Bundle;
    if (place.outcome == Outcome::NothingRead || (place.outcome == Outcome::GroupKept && !bundle)) {
      outcome = Outcome::Kept;
    }
    switch (outcome) {
      case Outcome::Packed:
      case Outcome::MarkedInstead:
      case Outcome::NotEmptied:
        ++(bundle ? f.announcementsDone : f.packedOnce);
        (bundle ? moved : packet) = true;
        break;
      case Outcome::Kept:
      case Outcome::GroupKept:
      case Outcome::CopyFailed:
        ++f.kept;
        break;
      case Outcome::Duplicate:
        ++f.duplicates;
        packet = true;
        break;
      case Outcome::AnnouncementKept:
        ++f.kept;
        moved = true;
        break;
      case Outcome::NothingRead:
      case Outcome::RunEnds:
        break;
    }
    if (bundle) ++(moved ? f.bundlesMoved : f.bundlesWaiting);
  }
  expected.exitCode = (packet ? 2 : 0) + (moved ? 1 : 0);
  return expected;
}

struct Row {
  const Place* place;
  ErrnoReport err;
  bool deleteOff;
  std::string Name() const {
    return std::string(place->what) + " (" + place->opName + ":" + std::to_string(place->nth) + ":" + err.name + ":" +
           place->pathPart + (deleteOff ? ", DELETE:OFF" : "") + ")";
  }
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Place& place : kPlaces) {
    for (int err : place.errnos) {
      const auto found = std::find_if(std::begin(kErrnos), std::end(kErrnos), [&](const auto& e) { return e.err == err; });
      for (const bool deleteOff : {false, true}) {
        const Modes wanted = deleteOff ? Modes::DeleteOff : Modes::DeleteOn;
        if (place.modes == Modes::Both || place.modes == wanted) rows.push_back({&place, *found, deleteOff});
      }
    }
  }
  return rows;
}

bool ReportedWithTexts(const std::vector<std::string>& lines, const ErrnoReport& err) {
  const std::string head = std::string("Error Detected = ") + err.code + " in Main Module";
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == head && lines[i + 1] == err.logText) return true;
  }
  return false;
}

// What follows the "MOVING Bundle -> " line up to the next message, with
// every error report of the run.
std::vector<std::string> CopyOutcomeLines(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  bool afterMoving = false;
  for (const std::string& line : lines) {
    if (line.rfind("Examaning Message -> ", 0) == 0) afterMoving = false;
    if (afterMoving || line.rfind("Error Detected = ", 0) == 0) found.push_back(line);
    if (line.rfind("MOVING Bundle -> ", 0) == 0) afterMoving = true;
  }
  return found;
}

}  // namespace

TEST(FaultMatrix, EveryOperationFailingAtEachPlaceKeepsTheMail) {
  const std::vector<Row> rows = Rows();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name());
    const Place& place = *row.place;
    ScratchDir dir;
    const MailSnapshot before = TakeMailSnapshot(WriteMailSystem(dir, kMail, row.deleteOff));
    for (int call = 0; call < place.calls; ++call) {
      platform::InjectFault(place.op, place.nth + call, row.err.err, place.pathPart);
    }
    const int exitCode = RunInProcess(dir.path(), "");
    const MailReport report = CheckMailInvariant(before, row.deleteOff || place.outcome == Outcome::MarkedInstead);

    EXPECT_TRUE(NoHarm(report)) << Describe(report);
    EXPECT_EQ(report.inTwoPackets, 0) << Describe(report);  // one run packs no message twice
    const std::vector<std::string> lines = ReportLines(dir);
    if (place.outcome == Outcome::RunEnds) {
      EXPECT_EQ(exitCode, 255);
      continue;
    }
    const Expected expected = ExpectedFor(place);
    EXPECT_EQ(exitCode, expected.exitCode) << Describe(report);
    EXPECT_EQ(report.kept, expected.figures.kept) << Describe(report);
    EXPECT_EQ(report.packedOnce, expected.figures.packedOnce) << Describe(report);
    EXPECT_EQ(report.duplicates, expected.figures.duplicates) << Describe(report);
    EXPECT_EQ(report.announcementsDone, expected.figures.announcementsDone) << Describe(report);
    EXPECT_EQ(report.bundlesMoved, expected.figures.bundlesMoved) << Describe(report);
    EXPECT_EQ(report.bundlesWaiting, expected.figures.bundlesWaiting) << Describe(report);
    if (place.outcome == Outcome::NothingRead) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      if (place.outcome == Outcome::CopyFailed) {
        EXPECT_EQ(CopyOutcomeLines(lines), (std::vector<std::string>{"!ERROR DURING COPY PROCESS!"}));
      } else {
        EXPECT_TRUE(ReportedWithTexts(lines, row.err));
      }
      // The run went on to the last message.
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Examaning Message -> NETMAIL\\5.MSG"), lines.end());
    }
  }
  std::printf("[ fault matrix ] %zu rows\n", rows.size());
}
