// A writer process is killed at random moments; the table must always open, read without
// errors, and hold every change that was flushed before the kill. An exclusive table is
// journaled: it holds exactly the steps of a flush, the last reported or the one after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "rdd/db_error.h"
#include "rdd/dbf_table.h"
#include "killed_writer.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

// Step s appends record s (memo version 0) and rewrites the memo of record s/2 to version s.
std::string memoFor(uint32_t record, uint32_t version) {
  std::string s = "record " + std::to_string(record) + " version " + std::to_string(version) + " ";
  size_t length = 20 + (record * 131 + version * 17) % 1500;
  while (s.size() < length) s += static_cast<char>('a' + (s.size() + version) % 26);
  return s;
}

// The memo versions record r can legally show after `flushed` steps are on disk: the version
// at the flush, or one written after it.
std::vector<uint32_t> allowedVersions(uint32_t r, uint32_t flushed) {
  std::vector<uint32_t> v;
  uint32_t atFlush = flushed >= 2 * r + 1 ? 2 * r + 1 : flushed >= 2 * r ? 2 * r : 0;
  v.push_back(atFlush);
  for (uint32_t s : {2 * r, 2 * r + 1})
    if (s > flushed) v.push_back(s);
  return v;
}

struct CrashCase {
  const char* label;
  Driver driver;
  MemoKind kind;
  bool shared;
};

[[noreturn]] void writer(const std::string& path, const CrashCase& c, int reportFd) {
  TableOpenOptions oo;
  oo.driver = c.driver;
  oo.shared = c.shared;
  oo.cacheBytes = 32 * 1024;  // a few pages, so that pages are written back before a flush too
  auto t = DbfTable::open(path, oo);
  for (uint32_t s = 1;; ++s) {
    t->append();
    t->putValue(0, FieldValue::ofInteger(s));
    t->putValue(1, FieldValue::ofString(std::string(300, static_cast<char>('A' + s % 26))));
    t->putValue(2, FieldValue::ofString(memoFor(s, 0)));
    if (s / 2 >= 1) {
      t->goTo(s / 2);
      if (c.shared) t->lockRecord(s / 2);
      t->putValue(2, FieldValue::ofString(memoFor(s / 2, s)));
      if (c.shared) t->unlockAll();
    }
    if (c.shared) t->unlockAll();
    if (s % 7 == 0) {
      t->flush();
      uint32_t done = s;
      if (write(reportFd, &done, sizeof done) != sizeof done) _exit(3);
    }
  }
}

class Crash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Crash, KilledWriterLeavesAnOpenableTableWithEveryFlushedChange) {
  const CrashCase& c = GetParam();
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    ScratchDir dir;
    std::string path = dir.file("crash.dbf");
    TableCreateOptions co;
    co.driver = c.driver;
    co.memoKind = c.kind;
    DbfTable::create(path, {{"ID", "N", 8, 0}, {"PAD", "C", 300, 0}, {"NOTES", "M", 10, 0}}, co)->close();
    const uint32_t flushed = testing::runKilledWriter(
        [&](int fd) { writer(path, c, fd); }, std::chrono::milliseconds(5 + rng() % 120));
    ASSERT_NE(flushed, UINT32_MAX) << "no writer process";

    TableOpenOptions oo;
    oo.driver = c.driver;
    auto t = DbfTable::open(path, oo);
    ASSERT_GE(t->recCount(), flushed) << "round " << round;
    if (!c.shared) {
      // The flush after the last reported one may have completed before the kill.
      ASSERT_TRUE(t->recCount() == flushed || t->recCount() == flushed + 7) << "round " << round << ": " << t->recCount();
      for (uint32_t r = 1; r <= t->recCount(); ++r) {
        t->goTo(r);
        ASSERT_EQ(t->getValue(2).bytes, memoFor(r, allowedVersions(r, t->recCount()).front())) << "round " << round;
      }
    }
    for (uint32_t r = 1; r <= flushed; ++r) {
      t->goTo(r);
      ASSERT_EQ(t->getValue(0).integer, r) << "round " << round;
      std::string memo = t->getValue(2).bytes;
      bool ok = false;
      for (uint32_t v : allowedVersions(r, flushed)) ok = ok || memo == memoFor(r, v);
      ASSERT_TRUE(ok) << "round " << round << " record " << r << " after " << flushed << " flushed steps: " << memo.substr(0, 40);
    }
    for (uint32_t r = flushed + 1; r <= t->recCount(); ++r) {
      t->goTo(r);
      (void)t->getValue(2);  // records written after the last flush read without error
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Crash,
                         ::testing::Values(CrashCase{"cdx_fpt", Driver::Cdx, MemoKind::Fpt, false},
                                           CrashCase{"ntx_dbt", Driver::Ntx, MemoKind::Dbt, false},
                                           CrashCase{"cdx_smt", Driver::Cdx, MemoKind::Smt, false},
                                           CrashCase{"cdx_fpt_shared", Driver::Cdx, MemoKind::Fpt, true}),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace orva::rdd::test
