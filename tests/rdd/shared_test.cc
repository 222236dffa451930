// Shared and exclusive opens, the reference runtime's lock offsets, refresh rules and the
// error codes of each failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "common/coding.h"
#include "rdd/db_error.h"
#include "rdd/dbf_table.h"
#include "rdd/lock_scheme.h"
#include "rdd/memo_file.h"
#include "rdd/posix_file.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

// Leaves a closed table of ten records, rec1 to rec10, on disk and returns null; callers use the
// path and open it again in the mode they need. Field numbers in DbfTable start at 0, so 0 is
// NAME, 1 the counter and 2 the memo.
std::unique_ptr<DbfTable> makeTable(const ScratchDir& dir, Driver driver, const std::string& name = "t.dbf") {
  TableCreateOptions co;
  co.driver = driver;
  auto t = DbfTable::create(dir.file(name), {{"NAME", "C", 10, 0}, {"N", "+", 4, 0}, {"NOTES", "M", 10, 0}}, co);
  for (int i = 1; i <= 10; ++i) {
    t->append();
    t->putValue(0, FieldValue::ofString("rec" + std::to_string(i)));
  }
  t->close();
  return nullptr;
}

std::unique_ptr<DbfTable> openShared(const std::string& path, Driver driver, bool readOnly = false) {
  TableOpenOptions oo;
  oo.driver = driver;
  oo.shared = true;
  oo.readOnly = readOnly;
  return DbfTable::open(path, oo);
}

// One failing action and the three codes its DbError must carry. The action gets a directory that
// already holds the CDX table from makeTable.
struct ErrorCase {
  const char* label;
  std::function<void(const ScratchDir&)> action;
  int genCode;
  int subCode;
  int osCode;
};

class OpenErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OpenErrors, ReportTheReferenceCodes) {
  ScratchDir dir;
  makeTable(dir, Driver::Cdx);
  const ErrorCase& c = GetParam();
  try {
    c.action(dir);
    // FAIL returns from the test, so an action that raises nothing ends here and the codes are not
    // checked.
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.genCode(), c.genCode) << e.what();
    EXPECT_EQ(e.subCode(), c.subCode) << e.what();
    EXPECT_EQ(e.osCode(), c.osCode) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OpenErrors,
    ::testing::Values(
        ErrorCase{"missing_table", [](const ScratchDir& d) { DbfTable::open(d.file("none.dbf"), {}); }, 21, 1001, 2},
        ErrorCase{"exclusive_while_shared",
                  [](const ScratchDir& d) {
                    // Kept in a variable so that the first open lasts through the second one; a
                    // temporary would be closed again before the conflict could arise.
                    auto a = openShared(d.file("t.dbf"), Driver::Cdx);
                    DbfTable::open(d.file("t.dbf"), {});
                  },
                  21, 1001, 32},
        ErrorCase{"shared_while_exclusive",
                  [](const ScratchDir& d) {
                    auto a = DbfTable::open(d.file("t.dbf"), {});
                    openShared(d.file("t.dbf"), Driver::Cdx);
                  },
                  21, 1001, 32},
        ErrorCase{"missing_memo",
                  [](const ScratchDir& d) {
                    // The table file stays in place, so the open gets as far as the memo and
                    // reports subcode 1002 instead of the 1001 of a missing table.
                    std::filesystem::remove(d.file("t.fpt"));
                    DbfTable::open(d.file("t.dbf"), {});
                  },
                  21, 1002, 2},
        ErrorCase{"write_read_only",
                  [](const ScratchDir& d) {
                    TableOpenOptions oo;
                    oo.readOnly = true;
                    auto table = DbfTable::open(d.file("t.dbf"), oo);
                    table->putValue(0, FieldValue::ofString("x"));
                  },
                  39, 1025, 0},
        ErrorCase{"append_read_only",
                  [](const ScratchDir& d) {
                    TableOpenOptions oo;
                    oo.readOnly = true;
                    DbfTable::open(d.file("t.dbf"), oo)->append();
                  },
                  39, 1025, 0},
        ErrorCase{"unlocked_shared_write",
                  [](const ScratchDir& d) {
                    auto table = openShared(d.file("t.dbf"), Driver::Cdx);
                    // Moves to a record but takes no lock on it, which is what a write to a shared
                    // table is refused for.
                    table->goTo(2);
                    table->putValue(0, FieldValue::ofString("x"));
                  },
                  38, 1022, 0},
        ErrorCase{"pack_shared", [](const ScratchDir& d) { openShared(d.file("t.dbf"), Driver::Cdx)->pack(); }, 37, 1023,
                  0},
        ErrorCase{"zap_shared", [](const ScratchDir& d) { openShared(d.file("t.dbf"), Driver::Cdx)->zap(); }, 37, 1023,
                  0}),
    [](const auto& param) { return std::string(param.param.label); });

// Asks the OS whether another open file description holds a lock on the byte.
bool byteLocked(const std::string& path, uint64_t offset) {
  // A descriptor of its own gives the query a separate open file description, so locks held by
  // tables opened in this same process count as foreign. A plain F_GETLK would not report the
  // process's own locks.
  int fd = ::open(path.c_str(), O_RDWR);
  // Zeroed because the OFD commands require l_pid to be 0.
  struct flock fl{};
  // Asking for a write lock makes both read and write locks on the byte show up as conflicts.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  // The kernel changes l_type to F_UNLCK when nothing stands in the way; otherwise it describes
  // the blocking lock.
  return fl.l_type != F_UNLCK;
}

struct SchemeCase {
  const char* label;
  Driver driver;
  bool structuralIndex;
  // Zero means the offset depends on the table's header and record length, and the test computes
  // it.
  uint64_t record5;     // expected offset of record 5's lock
  uint64_t fileFirst;   // first byte of the FLOCK range
  uint64_t fileLast;    // last byte of the FLOCK range
};

class LockOffsets : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(LockOffsets, RecordAndFileLocksSitWhereTheReferenceLooks) {
  const SchemeCase& c = GetParam();
  ScratchDir dir;
  makeTable(dir, c.driver);
  std::string path = dir.file("t.dbf");
  if (c.structuralIndex) {
    // Opened exclusively in a block of its own, so it is closed again before the shared open that
    // would otherwise be refused.
    auto t = DbfTable::open(path, {});
    t->setStructuralIndexFlag(true);
  }
  auto t = openShared(path, c.driver);
  // The lock byte is the record's own file position moved up by 0x40000000: record 5 starts after
  // the header and four whole records.
  uint64_t vfpRecord5 = 0x40000000ull + t->layout().header.headerLen + 4ull * t->layout().header.recordLen;
  uint64_t expected5 = c.record5 ? c.record5 : vfpRecord5;
  ASSERT_TRUE(t->lockRecord(5));
  EXPECT_TRUE(byteLocked(path, expected5));
  // A record lock covers a single byte, so its neighbour stays free for another record.
  EXPECT_FALSE(byteLocked(path, expected5 + 1));
  t->unlockRecord(5);
  EXPECT_FALSE(byteLocked(path, expected5));
  ASSERT_TRUE(t->lockFile());
  // Both ends of the range and the byte just past it are probed. For NTX that is 1000000001,
  // 2000000000 and 2000000001.
  EXPECT_TRUE(byteLocked(path, c.fileFirst));
  EXPECT_TRUE(byteLocked(path, c.fileLast));
  EXPECT_FALSE(byteLocked(path, c.fileLast + 1));
  t->unlockAll();
  EXPECT_FALSE(byteLocked(path, c.fileFirst));
}

// NTX counts record locks up from 1000000000, so record 5 is at 1000000005. CDX with a structural
// index counts down from 0x7FFFFFFE, and plain CDX follows file positions, hence its 0.
INSTANTIATE_TEST_SUITE_P(
    Schemes, LockOffsets,
    ::testing::Values(SchemeCase{"ntx_clipper", Driver::Ntx, false, 1000000005ull, 1000000001ull, 2000000000ull},
                      SchemeCase{"cdx_vfp_indexed", Driver::Cdx, true, 0x7FFFFFFEull - 5, 0x7FFFFFFEull - 0x07FFFFFFull,
                                 0x7FFFFFFDull},
                      SchemeCase{"cdx_vfp_plain", Driver::Cdx, false, 0, 0x40000001ull, 0x40000000ull + 0x3FFFFFFDull}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(SharedTable, LocksOfTwoOpensCollideLikeTwoPrograms) {
  ScratchDir dir;
  makeTable(dir, Driver::Ntx);
  auto a = openShared(dir.file("t.dbf"), Driver::Ntx);
  auto b = openShared(dir.file("t.dbf"), Driver::Ntx);
  EXPECT_TRUE(a->lockRecord(3));
  EXPECT_FALSE(b->lockRecord(3));
  EXPECT_TRUE(b->lockRecord(4));
  // The file range covers the bytes of all record locks, so b's lock on record 4 is enough to
  // block it. Once b lets go, a gets the file lock although it still holds record 3 itself.
  EXPECT_FALSE(a->lockFile()) << "a file lock must wait for other record locks";
  b->unlockAll();
  EXPECT_TRUE(a->lockFile());
  EXPECT_FALSE(b->lockRecord(5));
  EXPECT_FALSE(b->lockFile());
  a->unlockAll();
  EXPECT_TRUE(b->lockRecord(5));
}

TEST(SharedTable, AHeaderLockHeldElsewhereFailsTheAppendAfterTheWait) {
  ScratchDir dir;
  makeTable(dir, Driver::Ntx);
  std::string path = dir.file("t.dbf");
  // Another program holds the header lock of the CLIPPER scheme (byte 1,000,000,000).
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // This byte lies just below the record lock range, which starts at 1000000001, so record locks
  // do not collide with it.
  fl.l_start = 1000000000;
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  TableOpenOptions oo;
  oo.driver = Driver::Ntx;
  oo.shared = true;
  // Keeps the wait short: the append has to give up after it, not hang until the lock is released.
  oo.lockWaitMs = 30;
  auto t = DbfTable::open(path, oo);
  try {
    t->append();
    // Unlike FAIL, this does not return, so the descriptor below is still closed.
    ADD_FAILURE() << "append went through a held header lock";
  } catch (const DbError& e) {
    EXPECT_EQ(e.genCode(), xbase::EG_APPENDLOCK);
    EXPECT_EQ(e.subCode(), kEdbfAppendLocked);
  }
  // The refused append must leave no trace: the count stays at 10, and the same table object can
  // then append record 11.
  EXPECT_EQ(t->recCount(), 10u);
  ::close(fd);  // released: the append goes through
  EXPECT_EQ(t->append(), 11u);
}

TEST(SharedTable, ChangesAreSeenAfterMoveAndAfterLock) {
  ScratchDir dir;
  makeTable(dir, Driver::Cdx);
  auto a = openShared(dir.file("t.dbf"), Driver::Cdx);
  auto b = openShared(dir.file("t.dbf"), Driver::Cdx);
  // Loads record 2 into b's buffer before a changes it, so that a stale copy exists for the later
  // lock to replace.
  b->goTo(2);
  EXPECT_EQ(b->getValue(0).bytes, "rec2      ");
  a->goTo(2);
  ASSERT_TRUE(a->lockRecord(2));
  a->putValue(0, FieldValue::ofString("changed"));
  a->putValue(2, FieldValue::ofString("memo from a"));
  a->unlockRecord(2);  // writes the record
  // b still has its old copy in the buffer until it locks or moves.
  ASSERT_TRUE(b->lockRecord(2));
  // Taking the lock read the record again without a move; a write based on the old buffer would
  // have undone a's change.
  EXPECT_EQ(b->getValue(0).bytes, "changed   ");
  EXPECT_EQ(b->getValue(2).bytes, "memo from a");
  b->putValue(2, FieldValue::ofString("memo from b, longer than before"));
  b->unlockAll();
  // The table already stands on record 2, so this shows that a move to the same record also reads
  // it afresh.
  a->goTo(2);
  EXPECT_EQ(a->getValue(2).bytes, "memo from b, longer than before");
}

TEST(SharedTable, AppendsFromTwoOpensGetDistinctRecordsAndCounters) {
  ScratchDir dir;
  makeTable(dir, Driver::Cdx);
  auto a = openShared(dir.file("t.dbf"), Driver::Cdx);
  auto b = openShared(dir.file("t.dbf"), Driver::Cdx);
  std::set<uint32_t> recNos;
  std::set<int64_t> counters;
  for (int i = 0; i < 20; ++i) {
    // Even turns append through b and odd ones through a, so each open has to notice the record
    // the other has just added.
    DbfTable& t = (i % 2) ? *a : *b;
    uint32_t n = t.append();
    EXPECT_TRUE(recNos.insert(n).second);
    EXPECT_TRUE(counters.insert(t.getValue(1).integer).second);
    t.putValue(0, FieldValue::ofString("app" + std::to_string(i)));
    // The new record can be written without a lockRecord call; the lock is given back here before
    // the other open takes its turn.
    t.unlockAll();
  }
  EXPECT_EQ(a->recCount(), 30u);
  // b's own last append was record 29, made on turn 18, so 30 can come only from looking at the
  // file again.
  EXPECT_EQ(b->recCount(), 30u);
  a->close();
  b->close();
  auto t = DbfTable::open(dir.file("t.dbf"), {});
  EXPECT_EQ(t->recCount(), 30u);
  // Ten counters from makeTable and twenty from the loop use up 1 to 30.
  EXPECT_EQ(t->layout().fields[1].autoIncNext, 31u);
  t->goTo(30);
  EXPECT_EQ(t->getValue(0).bytes, "app19     ");
}

TEST(SharedTable, AnotherProcessAppendsUnderTheSameLocks) {
  ScratchDir dir;
  makeTable(dir, Driver::Ntx);
  std::string path = dir.file("t.dbf");
  // Forked before either side opens the table: descriptors inherited over a fork share one open
  // file description, and OFD locks taken through them would not conflict.
  pid_t child = fork();
  if (child == 0) {
    int code = 0;
    try {
      auto t = openShared(path, Driver::Ntx);
      for (int i = 0; i < 100; ++i) {
        t->append();
        t->putValue(0, FieldValue::ofString("child"));
        t->putValue(2, FieldValue::ofString("child memo " + std::to_string(i)));
        t->unlockAll();
      }
      t->close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      code = 1;
    }
    // Leaves at once, without running the destructor of the child's ScratchDir or returning into
    // the test runner. The exit code is how a failure in the child reaches the parent.
    _exit(code);
  }
  auto t = openShared(path, Driver::Ntx);
  for (int i = 0; i < 100; ++i) {
    t->append();
    t->putValue(0, FieldValue::ofString("parent"));
    t->putValue(2, FieldValue::ofString("parent memo " + std::to_string(i)));
    t->unlockAll();
  }
  int status = 0;
  // Waits for the child before the exclusive open below, which would fail while the child still
  // had the table open.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  t->close();
  auto check = DbfTable::open(path, {});
  ASSERT_EQ(check->recCount(), 210u);
  std::set<int64_t> counters;
  int parent = 0, child2 = 0;
  // Skips the ten records of makeTable; how the two writers' records interleave is left open.
  for (uint32_t n = 11; n <= 210; ++n) {
    check->goTo(n);
    counters.insert(check->getValue(1).integer);
    std::string who = check->getValue(0).bytes;
    std::string memo = check->getValue(2).bytes;
    if (who.rfind("parent", 0) == 0) {
      ++parent;
      // The memo must come from the same writer as the name, which would fail if both processes
      // had been given the same memo block.
      EXPECT_EQ(memo.rfind("parent memo", 0), 0u) << n;
    } else {
      ++child2;
      EXPECT_EQ(memo.rfind("child memo", 0), 0u) << n;
    }
  }
  EXPECT_EQ(parent, 100);
  EXPECT_EQ(child2, 100);
  EXPECT_EQ(counters.size(), 200u);
}

// A raw (variant field) write that fails for want of room must still give back the memo
// lock, else every other program waits on byte 0 of the memo file for good.
TEST(SharedMemo, AFailedRawWriteReleasesTheMemoLock) {
  ScratchDir dir;
  const std::string path = dir.file("v.fpt");
  MemoFile::create(MemoKind::Fpt, path, 64, true);
  {
    // The next free block just below the 4 GiB limit of 64-byte blocks.
    PosixFile f;
    ASSERT_EQ(f.open(path, false), 0);
    uint8_t next[4];
    // Gives 67108863 - 2 = 67108861, which is 192 bytes or three blocks below 4 GiB. The 1000
    // bytes written later need at least 16 blocks of 64.
    putBe32(next, 0xFFFFFFFFu / 64 - 2);
    f.writeAt(0, next, sizeof next);
  }
  MemoOpenOptions o;
  o.shared = true;
  auto memo = MemoFile::open(MemoKind::Fpt, path, o);
  try {
    memo->writeRaw(std::string(1000, 'x'));
    ADD_FAILURE() << "a write beyond the size limit went through";
  } catch (const DbError& e) {
    EXPECT_EQ(e.genCode(), xbase::EG_LIMIT);
  }
  // The memo object is still open at this point, so a successful lock shows that the failed write
  // released byte 0 itself, not that closing the file did.
  PosixFile other;
  ASSERT_EQ(other.open(path, false), 0);
  EXPECT_TRUE(other.lockRange(0, 1, true, false));
  other.unlockRange(0, 1);
}

}  // namespace
}  // namespace orva::rdd::test
