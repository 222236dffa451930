// The work area over DBF tables: navigation with SET DELETED and filters, values of the
// runtime's types, information codes, the order hook, and the pool of detached areas.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "rdd/work_area_pool.h"
#include "test_util.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/settings.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

// Checks a DBF work area and its pool on small tables built in scratch directories and on fixtures
// described by JSON manifests. Most tests build a ten-record table, move or write through the work
// area, and compare record numbers, values or error codes. Visibility depends on a per-thread
// deleted setting, which a scoped object switches and then puts back, so one test does not affect
// the next. The pool tests pass one table between threads, where a hold must be given back by a
// detach or the end of a lease before another thread can have the table exclusively.
class DeletedSetting {
 public:
  explicit DeletedSetting(bool on) : old_(xbase::threadSettings().deleted) { xbase::threadSettings().deleted = on; }
  ~DeletedSetting() { xbase::threadSettings().deleted = old_; }

 private:
  bool old_;
};

// A table of 10 records, ID 1..10; the records listed in `deleted` are deleted.
std::unique_ptr<DbfWorkArea> tenRecords(const ScratchDir& dir, std::initializer_list<int> deleted) {
  TableCreateOptions co;
  auto wa = DbfWorkArea::create(dir.file("ten.dbf"), "TEN",
                                {{"ID", "N", 4, 0}, {"NAME", "C", 8, 0}, {"AMOUNT", "N", 8, 2}, {"BORN", "D", 8, 0},
                                 {"OK", "L", 1, 0}, {"NOTES", "M", 10, 0}},
                                co);
  for (int i = 1; i <= 10; ++i) {
    // The appended record becomes the current one, so both puts land in it. Fields 3 to 6 stay
    // blank.
    wa->append();
    wa->putField(1, Value::integer(i));
    wa->putField(2, Value::string("n" + std::to_string(i)));
  }
  for (int d : deleted) {
    wa->goTo(static_cast<uint32_t>(d));
    wa->deleteRecord();
  }
  // Callers start with nothing pending, which PendingChangesUntilFlush checks before it writes.
  wa->flush();
  return wa;
}

// Gathers the visible records in the current order. The loop ends only because a skip past the
// last one sets EOF.
std::vector<uint32_t> walk(WorkArea& wa) {
  std::vector<uint32_t> seen;
  for (wa.goTop(); !wa.eof(); wa.skip(1)) seen.push_back(wa.recno());
  return seen;
}

// The step back from the first visible record sets BOF without moving, so testing BOF before each
// push keeps that record from being listed twice.
std::vector<uint32_t> walkBack(WorkArea& wa) {
  std::vector<uint32_t> seen;
  for (wa.goBottom(); !wa.bof(); wa.skip(-1)) seen.push_back(wa.recno());
  return seen;
}

// One visibility setup and the records it should leave, in forward order. The backward expectation
// is this list reversed, and an empty list selects the checks for a table with nothing to show.
struct NavCase {
  const char* label;
  std::vector<int> deleted;
  bool setDeleted;
  bool evenOnly;  // filter: ID even
  std::vector<uint32_t> forward;
};

class Navigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(Navigation, WalksBothWaysOverVisibleRecords) {
  const NavCase& c = GetParam();
  ScratchDir dir;
  auto wa = tenRecords(dir, {});
  for (int d : c.deleted) {
    wa->goTo(static_cast<uint32_t>(d));
    wa->deleteRecord();
  }
  // Switched on after the deletions and before the walks. The destructor restores the old value
  // however the test ends.
  DeletedSetting setting(c.setDeleted);
  if (c.evenOnly) {
    // IDs equal record numbers here, so the filter alone leaves 2, 4, 6, 8 and 10. With 2 and 10
    // also deleted and hidden, 4, 6 and 8 remain.
    wa->setFilter([](WorkArea& a) {
      Value v;
      a.getField(1, v);
      return v.asInteger() % 2 == 0;
    });
  }
  EXPECT_EQ(walk(*wa), c.forward);
  std::vector<uint32_t> back(c.forward.rbegin(), c.forward.rend());
  EXPECT_EQ(walkBack(*wa), back);
  if (!c.forward.empty()) {
    // Skipping back from the first visible record stays on it with BOF set.
    wa->goTop();
    wa->skip(-1);
    EXPECT_TRUE(wa->bof());
    EXPECT_FALSE(wa->eof());
    EXPECT_EQ(wa->recno(), c.forward.front());
    // From EOF one step back reaches the last visible record.
    wa->goBottom();
    wa->skip(1);
    EXPECT_TRUE(wa->eof());
    // EOF reports one past the physical record count, not one past the last visible record: 11
    // even where that record is 8.
    EXPECT_EQ(wa->recno(), 11u);
    wa->skip(-1);
    EXPECT_EQ(wa->recno(), c.forward.back());
  } else {
    // With nothing visible, goTop has no record to stop on, so both ends are flagged at once.
    wa->goTop();
    EXPECT_TRUE(wa->eof());
    EXPECT_TRUE(wa->bof());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Navigation,
    ::testing::Values(NavCase{"all", {}, false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      NavCase{"deleted_shown", {1, 5, 10}, false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      NavCase{"deleted_hidden", {1, 5, 10}, true, false, {2, 3, 4, 6, 7, 8, 9}},
                      NavCase{"filter", {}, false, true, {2, 4, 6, 8, 10}},
                      NavCase{"filter_and_deleted", {2, 10}, true, true, {4, 6, 8}},
                      NavCase{"nothing_visible", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, false, {}}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(WorkArea, PendingChangesUntilFlush) {
  ScratchDir dir;
  auto wa = tenRecords(dir, {});
  EXPECT_FALSE(wa->hasPendingChanges());
  wa->goTo(4);
  // Moving to a record does not mark it as updated; the put that follows does.
  EXPECT_FALSE(wa->recordInfo(DBRI_UPDATED).asLogical());
  wa->putField(6, Value::string("pending memo"));
  EXPECT_TRUE(wa->hasPendingChanges());
  EXPECT_TRUE(wa->recordInfo(DBRI_UPDATED).asLogical());
  wa->flush();
  EXPECT_FALSE(wa->hasPendingChanges());
  wa->syncFiles();
  // The table stays held exclusively.
  EXPECT_THROW(DbfWorkArea::open(dir.file("ten.dbf"), "AGAIN", {}), xbase::RuntimeError);
}

TEST(WorkArea, GoToOutsideTheTableIsThePhantomRecord) {
  ScratchDir dir;
  auto wa = tenRecords(dir, {});
  // Covers zero, the first number past the end and one far beyond it. All three land on the same
  // position, last record plus one.
  for (uint32_t n : {0u, 11u, 500u}) {
    wa->goTo(n);
    EXPECT_TRUE(wa->eof());
    EXPECT_TRUE(wa->bof());
    EXPECT_EQ(wa->recno(), 11u);
    Value v;
    wa->getField(2, v);
    EXPECT_EQ(v.str(), "        ");  // blank value of the field
  }
}

TEST(WorkArea, ValuesHaveTheRuntimeTypes) {
  ScratchDir dir;
  auto wa = tenRecords(dir, {});
  wa->goTo(3);
  int32_t day = xbase::julianFromCivil(2024, 2, 29);
  wa->putField(3, Value::number(12.345, 5, 3));
  wa->putField(4, Value::date(day));
  wa->putField(5, Value::logical(true));
  wa->putField(6, Value::string("memo text"));
  // Moving away and back puts a change of record between the writes and the reads, so the checks
  // cover more than the values just handed in.
  wa->goTo(4);
  wa->goTo(3);
  Value v;
  wa->getField(1, v);
  EXPECT_TRUE(v.isInteger());
  EXPECT_EQ(v.asInteger(), 3);
  wa->getField(2, v);
  // Character fields come back padded to their full length: "n3" plus six blanks for a width of 8.
  EXPECT_EQ(v.str(), "n3      ");
  wa->getField(3, v);
  EXPECT_TRUE(v.isDouble());
  EXPECT_DOUBLE_EQ(v.asDouble(), 12.35);  // rounded to the field's decimals
  EXPECT_EQ(v.decimals(), 2);
  // The field is 8 wide with 2 decimals, and the value reports the room for whole digits: 8 - 2 -
  // 1 for the point = 5.
  EXPECT_EQ(v.width(), 5);
  wa->getField(4, v);
  EXPECT_EQ(v.julian(), day);
  wa->getField(5, v);
  EXPECT_TRUE(v.asLogical());
  wa->getField(6, v);
  EXPECT_TRUE(v.isMemo());
  EXPECT_EQ(v.str(), "memo text");
  // The field was created as AMOUNT, so the lookup by name ignores case.
  EXPECT_EQ(wa->fieldIndex("amount"), 3);
  EXPECT_EQ(wa->fieldInfo(3).dec, 2);
  // A DBF record starts with a one-byte deletion flag, then the 4 bytes of ID, so NAME begins at
  // offset 5.
  EXPECT_EQ(wa->fieldOffset(2), 5u);
}

TEST(WorkArea, DriverErrorsBecomeRuntimeErrors) {
  ScratchDir dir;
  auto wa = tenRecords(dir, {});
  wa->goTo(1);
  try {
    wa->putField(1, Value::string("x"));
    // Reached only when nothing was thrown. FAIL returns from the test, so the second half does
    // not run after a miss here.
    FAIL();
  } catch (const xbase::RuntimeError& e) {
    EXPECT_EQ(e.genCode, xbase::EG_DATATYPE);
    EXPECT_EQ(e.subCode, 1020);
    EXPECT_EQ(e.subsystem, "DBFCDX");
  }
  try {
    DbfWorkArea::open(dir.file("missing.dbf"), "X", {});
    FAIL();
  } catch (const xbase::RuntimeError& e) {
    EXPECT_EQ(e.genCode, xbase::EG_OPEN);
    EXPECT_EQ(e.subCode, 1001);
    // The operating system's own code is passed through; 2 is its file-not-found error.
    EXPECT_EQ(e.osCode, 2);
    EXPECT_TRUE(e.canDefault);
  }
}

// One fixture and the memo and locking codes it must report. The memo version and lock scheme also
// stand in the manifest, so the table has to agree with both sources.
struct InfoCase {
  const char* table;
  const char* memoExt;
  int memoType;
  int memoVersion;
  int lockScheme;
};

class TableInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(TableInfo, MatchesTheManifest) {
  const InfoCase& c = GetParam();
  nlohmann::json m = readJson(fixture(std::string(c.table) + ".json"));
  TableOpenOptions oo;
  // Any driver name in the manifest other than DBFNTX opens the table with the Cdx driver.
  oo.driver = m["driver"] == "DBFNTX" ? Driver::Ntx : Driver::Cdx;
  // The fixture is opened in place and not copied, so the test must not be able to change it. Both
  // this and the shared flag are read back below.
  oo.readOnly = true;
  oo.shared = true;
  auto wa = DbfWorkArea::open(fixture(std::string(c.table) + ".dbf"), "T", oo);
  EXPECT_EQ(wa->info(DBI_MEMOEXT).str(), c.memoExt);
  EXPECT_EQ(wa->info(DBI_MEMOTYPE).asInteger(), c.memoType);
  EXPECT_EQ(wa->info(DBI_MEMOVERSION).asInteger(), c.memoVersion);
  EXPECT_EQ(wa->info(DBI_MEMOVERSION).asInteger(), m["memo"]["memo_version"].get<int>());
  EXPECT_EQ(wa->info(DBI_LOCKSCHEME).asInteger(), c.lockScheme);
  EXPECT_EQ(wa->info(DBI_LOCKSCHEME).asInteger(), m["table_info"]["lock_scheme"].get<int>());
  EXPECT_EQ(wa->info(DBI_TABLETYPE).asInteger(), m["table_info"]["table_type"].get<int>());
  EXPECT_EQ(wa->info(DBI_GETRECSIZE).asInteger(), m["table_info"]["record_size"].get<int>());
  EXPECT_EQ(wa->info(DBI_GETHEADERSIZE).asInteger(), m["table_info"]["header_size"].get<int>());
  EXPECT_EQ(wa->info(DBI_FCOUNT).asInteger(), m["table_info"]["fcount"].get<int>());
  EXPECT_EQ(wa->lastRec(), m["table_info"]["lastrec"].get<uint32_t>());
  std::string lupdate = m["header"]["lupdate"];
  auto d = xbase::civilFromJulian(wa->info(DBI_LASTUPDATE).julian());
  // The manifest writes the date as eight digits, so the parts are packed the same way: 29
  // February 2024 becomes 20240229.
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, std::stoi(lupdate));
  EXPECT_TRUE(wa->info(DBI_ISREADONLY).asLogical());
  EXPECT_TRUE(wa->info(DBI_SHARED).asLogical());
  EXPECT_EQ(wa->orderInfo(DBOI_ORDERCOUNT).asInteger(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TableInfo,
                         ::testing::Values(InfoCase{"types_cdx", ".fpt", 2, 2, 3}, InfoCase{"types_ntx", ".dbt", 1, 2, 1},
                                           InfoCase{"types_smt", ".smt", 3, 2, 3},
                                           InfoCase{"people_cdx", ".fpt", 2, 3, 3},
                                           InfoCase{"people_ntx", ".dbt", 1, 0, 1},
                                           InfoCase{"memo_variants/memo_fpt", ".fpt", 2, 3, 3},
                                           InfoCase{"memo_variants/memo_smt32", ".smt", 3, 2, 3}),
                         [](const auto& param) {
                           std::string n = param.param.table;
                           // Test parameter names may hold only letters, digits and underscores,
                           // so memo_variants/memo_fpt becomes memo_variants_memo_fpt.
                           for (auto& ch : n)
                             if (ch == '/') ch = '_';
                           return n;
                         });

// An order layer that walks the records from the last to the first and records writes.
class ReverseOrder : public OrderLayer {
 public:
  std::vector<std::pair<uint32_t, bool>> writes;  // record, appended
  bool hasFocus() const override { return true; }
  uint32_t firstRecord(WorkArea& a) override { return a.lastRec(); }
  uint32_t lastRecord(WorkArea&) override { return 1; }
  // Zero means there is no further record. Forward runs towards smaller numbers, so 10 gives 9 and
  // 1 gives 0; backward, 9 gives 10 and the last record gives 0.
  uint32_t nextRecord(WorkArea& a, uint32_t recNo, bool forward) override {
    if (forward) return recNo > 1 ? recNo - 1 : 0;
    return recNo < a.lastRec() ? recNo + 1 : 0;
  }
  // Treats the key as a record number. A key outside the table answers record 0 and not found.
  SeekResult seek(WorkArea& a, const Value& key, bool, bool) override {
    uint32_t n = static_cast<uint32_t>(key.asInteger());
    return n >= 1 && n <= a.lastRec() ? SeekResult{n, true} : SeekResult{0, false};
  }
  void recordWritten(WorkArea&, uint32_t recNo, const uint8_t* before, const uint8_t*) override {
    // A new record has no earlier image, so a null before pointer marks the write as an append.
    writes.emplace_back(recNo, before == nullptr);
  }
  Value orderInfo(WorkArea&, int code, const Value&, const Value&, bool& handled) override {
    // Claims the name code alone. For other codes handled becomes false, although a value is still
    // returned.
    handled = code == DBOI_NAME;
    return Value::string("REVERSE");
  }
  void afterPackOrZap(WorkArea&) override {}
  void flush(WorkArea&) override {}
  void close(WorkArea&) override {}
};

TEST(WorkArea, OrderLayerDrivesNavigationAndSeesEveryWrite) {
  ScratchDir dir;
  auto wa = tenRecords(dir, {3});
  auto layer = std::make_unique<ReverseOrder>();
  // The work area takes ownership of the layer, so this pointer is kept to read the recorded
  // writes and is valid only while the area keeps the layer.
  ReverseOrder* order = layer.get();
  wa->setOrderLayer(std::move(layer));
  {
    DeletedSetting setting(true);
    EXPECT_EQ(walk(*wa), (std::vector<uint32_t>{10, 9, 8, 7, 6, 5, 4, 2, 1}));
    // The layer finds record 3, but it is deleted and hidden. The area moves on in the layer's
    // direction to record 2 and reports that the key was not found.
    EXPECT_FALSE(wa->seek(Value::integer(3), false, false));
    EXPECT_EQ(wa->recno(), 2u);
  }
  EXPECT_TRUE(wa->seek(Value::integer(7), false, false));
  EXPECT_EQ(wa->recno(), 7u);
  EXPECT_TRUE(wa->found());
  wa->putField(2, Value::string("x"));
  wa->append();
  wa->putField(1, Value::integer(11));
  wa->flush();
  // Each changed record is reported once: record 7 for its put, and record 11 once for the append
  // and the put into it together.
  ASSERT_EQ(order->writes.size(), 2u);
  EXPECT_EQ(order->writes[0], std::make_pair(7u, false));
  EXPECT_EQ(order->writes[1], std::make_pair(11u, true));
  EXPECT_EQ(wa->orderInfo(DBOI_NAME).str(), "REVERSE");
}

TEST(WorkAreaPool, OneHolderAtATimeWithBoundedWait) {
  ScratchDir dir;
  WorkAreaPool pool;
  std::unique_ptr<WorkArea> wa = tenRecords(dir, {});
  ASSERT_TRUE(pool.add(wa));
  // An alias that is not in the pool gives null.
  EXPECT_EQ(pool.request("NOPE", std::chrono::milliseconds(1)), nullptr);
  WorkArea* held = pool.request("TEN", std::chrono::milliseconds(1));
  ASSERT_NE(held, nullptr);
  // Holds belong to threads, so the competing request and the refused detach have to come from a
  // second thread.
  std::thread other([&] {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.request("TEN", std::chrono::milliseconds(20)), nullptr);
    // The request must use up its whole wait before giving up, not fail at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    EXPECT_FALSE(pool.detach(held)) << "only the holder may detach";
  });
  other.join();
  EXPECT_TRUE(pool.detach(held));

  // Many threads increment a field; every increment survives and no two hold the area.
  std::atomic<int> holders{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        AreaLease lease(pool, "TEN", std::chrono::seconds(10));
        ASSERT_TRUE(lease);
        // fetch_add returns the count before the addition, so anything but zero means another
        // thread is inside its hold at the same moment.
        if (holders.fetch_add(1) != 0) overlap = true;
        lease->goTo(1);
        Value v;
        lease->getField(1, v);
        lease->putField(1, Value::integer(v.asInteger() + 1));
        // Counted down while the lease is still held. After its release, the next holder could see
        // the old count and report an overlap that never happened.
        holders.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  AreaLease lease(pool, "TEN", std::chrono::seconds(1));
  lease->goTo(1);
  Value v;
  lease->getField(1, v);
  // Record 1 starts with ID 1 and gets 8 * 50 increments, so 401 is expected. One lost update
  // would leave 400, and the field's width of 4 has room for the result.
  EXPECT_EQ(v.asInteger(), 1 + 8 * 50);
  // The area is removed by the thread that holds it, and ownership comes back to the caller, which
  // leaves the pool empty.
  std::unique_ptr<WorkArea> removed = pool.remove(lease.get());
  EXPECT_NE(removed, nullptr);
  EXPECT_EQ(pool.size(), 0u);

  // A table opened by a thread is held by it until it detaches the area.
  WorkArea* opened = pool.addHeld(removed);
  ASSERT_NE(opened, nullptr);
  std::thread waiter([&] { EXPECT_EQ(pool.request("TEN", std::chrono::milliseconds(5)), nullptr); });
  waiter.join();
  EXPECT_TRUE(pool.detach(opened));
  std::thread taker([&] {
    WorkArea* got = pool.request("TEN", std::chrono::milliseconds(100));
    // The area just detached is handed over as the same object, not as a newly opened one.
    EXPECT_EQ(got, opened);
    EXPECT_TRUE(pool.detach(got));
  });
  taker.join();
}

// Waiters get the area in the order they asked, each after the detach of the one before; one
// that gives up leaves the queue, a thread that keeps asking cannot keep a waiter out, and
// removing the area wakes the rest at once.
TEST(WorkAreaPool, WaitersAreServedFirstComeFirstServed) {
  ScratchDir dir;
  WorkAreaPool pool;
  std::unique_ptr<WorkArea> wa = tenRecords(dir, {});
  ASSERT_TRUE(pool.add(wa));
  WorkArea* held = pool.request("TEN", std::chrono::milliseconds(0));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(pool.request("TEN", std::chrono::seconds(5)), nullptr) << "the holder does not wait for itself";

  constexpr int kWaiters = 5;
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      WorkArea* got = pool.request("TEN", std::chrono::seconds(30));
      ASSERT_EQ(got, held);
      {
        std::lock_guard<std::mutex> lock(orderMutex);
        // The number is stored before the detach below, so the next waiter cannot write its own
        // number first and the list shows the true order of service.
        order.push_back(i);
      }
      EXPECT_TRUE(pool.detach(got));
    });
    // The next thread asks only once this one is queued.
    while (pool.waiting("TEN") != static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  // One more gives up after its time and leaves the queue; the others keep their places.
  std::thread impatient([&] {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.request("TEN", std::chrono::milliseconds(50)), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  });
  impatient.join();
  // The sixth request has left the queue after its timeout, so the count is back to five.
  EXPECT_EQ(pool.waiting("TEN"), static_cast<size_t>(kWaiters));
  // This one detach starts the chain: each waiter's own detach then lets in the next.
  EXPECT_TRUE(pool.detach(held));
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(pool.waiting("TEN"), 0u);

  // A thread that keeps detaching and asking again at once lets a waiter in within about a
  // millisecond, however long it goes on.
  held = pool.request("TEN", std::chrono::milliseconds(0));
  ASSERT_NE(held, nullptr);
  std::atomic<bool> otherHad{false};
  std::thread other([&] {
    WorkArea* got = pool.request("TEN", std::chrono::seconds(30));
    ASSERT_NE(got, nullptr);
    // Set while the area is still held, so once the main thread gets the area back after this
    // hold, it sees the flag and leaves the loop.
    otherHad = true;
    EXPECT_TRUE(pool.detach(got));
  });
  while (pool.waiting("TEN") != 1) std::this_thread::yield();
  const auto greedyStart = std::chrono::steady_clock::now();
  // The ten-second cap turns a waiter that is never served into a failed check instead of an
  // endless loop.
  while (!otherHad && std::chrono::steady_clock::now() - greedyStart < std::chrono::seconds(10)) {
    EXPECT_TRUE(pool.detach(held));
    // The waiter may have the area by now, so this request needs a real wait; with a wait of zero
    // it could come back null.
    held = pool.request("TEN", std::chrono::seconds(30));
    ASSERT_NE(held, nullptr);
  }
  EXPECT_TRUE(otherHad);
  // Two seconds is far above the expected millisecond, which leaves slack for slow or busy
  // machines.
  EXPECT_LT(std::chrono::steady_clock::now() - greedyStart, std::chrono::seconds(2));
  other.join();

  // Removing the area wakes its waiters with nothing, long before their time.
  std::thread late([&] {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.request("TEN", std::chrono::seconds(30)), nullptr);
    // The limit lies well below the request's own 30 seconds, so it tells a wake-up by the removal
    // from a plain timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  });
  while (pool.waiting("TEN") != 1) std::this_thread::yield();
  // The loop above ended with this thread holding the area again, so the removal happens under a
  // hold while the other thread is queued.
  EXPECT_NE(pool.remove(held), nullptr);
  late.join();
}

// Shared holds get readers that run at once; an exclusive hold waits until they are all back
// and then has the table alone; what it wrote is what the next reader reads; a writer that asks
// while readers keep coming gets its turn within about a millisecond of queueing; readers made
// before a change of the order list are not handed out again.
TEST(WorkAreaPool, ReadersRunTogetherAndAWriterHasTheTableAlone) {
  ScratchDir dir;
  WorkAreaPool pool;
  std::unique_ptr<WorkArea> table = tenRecords(dir, {});
  // Taken before the table goes into the pool, so that later holds can be compared with it: an
  // exclusive hold gives this very object, a shared one does not.
  WorkArea* primary = table.get();
  ASSERT_TRUE(pool.add(table));
  // Moves the record pointer of the area it is given, which can be the table itself or a reader.
  const auto idOf = [](WorkArea* wa, RecNo rec) {
    wa->goTo(rec);
    Value v;
    wa->getField(1, v);
    return v.asInteger();
  };

  // A wait of zero succeeds only if the hold can be granted at once.
  WorkArea* first = pool.request("TEN", std::chrono::milliseconds(0), Hold::Shared);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, primary);
  EXPECT_TRUE(first->isReader());
  std::thread second([&] {
    WorkArea* r = pool.request("TEN", std::chrono::milliseconds(0), Hold::Shared);
    ASSERT_NE(r, nullptr) << "a second reader runs beside the first";
    EXPECT_NE(r, first);
    EXPECT_EQ(idOf(r, 7), 7);
    const auto t0 = std::chrono::steady_clock::now();
    // Asks for the default exclusive hold from a third thread while two readers are out, so it
    // must wait its full 30 milliseconds and get nothing.
    std::thread writer([&] { EXPECT_EQ(pool.request("TEN", std::chrono::milliseconds(30)), nullptr); });
    writer.join();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    EXPECT_TRUE(pool.detach(r));
  });
  second.join();
  // The second reader was given back by its own thread, which leaves just the first.
  EXPECT_EQ(pool.readers("TEN"), 1u);
  // The last reader must be back before the block below, whose exclusive request does not wait.
  EXPECT_TRUE(pool.detach(first));

  {
    AreaLease w(pool, "TEN", std::chrono::milliseconds(0));
    ASSERT_EQ(w.get(), primary);
    w->goTo(3);
    w->putField(1, Value::integer(33));
    // Readers are separate areas, so the change is written out before the lease ends and the next
    // shared hold looks for it.
    w->writeThrough();
  }
  {
    AreaLease r(pool, "TEN", std::chrono::milliseconds(0), Hold::Shared);
    ASSERT_TRUE(r);
    EXPECT_EQ(idOf(r.get(), 3), 33) << "a reader handed out again reads what the writer wrote";
  }

  // Two threads keep a reader out at every moment; a writer still gets in.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        AreaLease r(pool, "TEN", std::chrono::seconds(10), Hold::Shared);
        // A failed assertion returns from this lambda only, so the thread ends and can still be
        // joined.
        ASSERT_TRUE(r);
        EXPECT_EQ(idOf(r.get(), 5), 5);
      }
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  {
    AreaLease w(pool, "TEN", std::chrono::seconds(10));
    ASSERT_EQ(w.get(), primary);
    EXPECT_EQ(pool.readers("TEN"), 0u) << "the writer has the table alone";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Raised only after the writer has had its turn. Stopping the readers earlier would let the
  // writer in without any competition.
  stop = true;
  for (auto& t : readers) t.join();

  // A new order: the readers made before are dropped, the next one knows the order.
  {
    AreaLease w(pool, "TEN", std::chrono::milliseconds(0));
    // The lease hands out the general type, but tenRecords built this table as a DbfWorkArea and
    // the exclusive hold returns that same object, so the cast holds.
    OrderSet& orders = OrderSet::attach(*static_cast<DbfWorkArea*>(w.get()));
    OrderCreateRequest request;
    request.bag = dir.file("ten_id");
    request.tag = "ID";
    request.keyExpr = "ID";
    orders.create(request);
  }
  AreaLease r(pool, "TEN", std::chrono::milliseconds(0), Hold::Shared);
  ASSERT_TRUE(r);
  // Asks for the first order by position. The reader did not create the order itself, so the name
  // shows that it was made with the new order list.
  EXPECT_EQ(r->orderInfo(DBOI_NAME, Value::integer(1)).str(), "ID");
  r->goTop();
  EXPECT_EQ(r->recno(), 1u);
  r->goBottom();
  // Record 3 still carries the 33 written earlier, so the keys run 1, 2, 4 to 10, 33. Plain record
  // order would end on record 10 instead.
  EXPECT_EQ(r->recno(), 3u) << "ID 33 is the last key";
}

}  // namespace
}  // namespace orva::rdd::test
