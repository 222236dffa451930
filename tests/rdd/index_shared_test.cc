// Index bags shared between work areas (as between programs): every change is on disk with
// the bag's change counter raised before the index lock is released, readers refresh when
// the counter moved, and the index lock keeps readers out while a writer holds it. The same
// table and orders under each driver; only where the counter and the lock live differs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/coding.h"
#include "order_test_util.h"
#include "rdd/cdx_page_store.h"
#include "rdd/dbf_work_area.h"
#include "rdd/ntx_tag.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

struct SharedCase {
  const char* name;
  Driver driver;
  const char* bag;        // the file holding the ID order
  uint64_t lockOffset;    // the format's index lock byte
  bool bigEndianCounter;  // NTX: 16 bits LE at 2; CDX: 32 bits BE at 8 of the directory header
};

uint32_t changeCounter(const SharedCase& c, const std::string& path) {
  PosixFile f;
  EXPECT_EQ(f.open(path, true), 0);
  uint8_t b[4];
  if (c.bigEndianCounter) {
    f.readExact(8, b, 4);
    return getBe32(b);
  }
  f.readExact(2, b, 2);
  return getLe16(b);
}

class IndexShared : public ::testing::TestWithParam<SharedCase> {
 protected:
  void SetUp() override {
    const SharedCase& c = GetParam();
    TableCreateOptions co;
    co.driver = c.driver;
    auto wa = DbfWorkArea::create(dir.file("t.dbf"), "T", {{"ID", "N", 6, 0}, {"NAME", "C", 10, 0}}, co);
    for (int i = 1; i <= 100; ++i) {
      wa->append();
      wa->putField(1, Value::integer(i * 10));
    }
    OrderCreateRequest r;
    r.tag = "ID";
    r.keyExpr = "ID";
    OrderSet::attach(*wa).create(r);
    wa->close();
    TableOpenOptions oo;
    oo.driver = c.driver;
    oo.shared = true;
    a = DbfWorkArea::open(dir.file("t.dbf"), "A", oo);
    b = DbfWorkArea::open(dir.file("t.dbf"), "B", oo);
    oa = &OrderSet::attach(*a);
    ob = &OrderSet::attach(*b);
    // The structural CDX bag opens with its table; the NTX bag is opened by name.
    oa->addBag(c.bag);
    ob->addBag(c.bag);
    ASSERT_EQ(oa->count(), 1u);
    ASSERT_EQ(ob->count(), 1u);
  }

  ScratchDir dir;
  std::unique_ptr<DbfWorkArea> a, b;
  OrderSet *oa = nullptr, *ob = nullptr;
};

TEST_P(IndexShared, ChangesOfOneAreaReachTheOther) {
  const SharedCase& c = GetParam();
  std::string bag = dir.file(c.bag);
  EXPECT_EQ(walk(*b).size(), 100u);
  uint32_t before = changeCounter(c, bag);
  for (int i = 1; i <= 60; ++i) {
    a->append();
    a->putField(1, Value::integer(i * 10 + 5));
    a->unlock();  // the record goes cold: its key is written under the index lock
  }
  EXPECT_GT(changeCounter(c, bag), before);
  // B had pages cached; it sees the counter moved and reads the tree again.
  std::vector<uint32_t> got = walk(*b);
  ASSERT_EQ(got.size(), 160u);
  for (size_t i = 1; i < got.size(); ++i) {
    Value x, y;
    b->goTo(got[i - 1]);
    b->getField(1, x);
    b->goTo(got[i]);
    b->getField(1, y);
    ASSERT_LT(x.asInteger(), y.asInteger());
  }
  ASSERT_TRUE(b->lock(DBLM_EXCLUSIVE, 3));
  b->goTo(3);
  b->putField(1, Value::integer(999999));
  b->unlock();
  EXPECT_TRUE(a->seek(Value::integer(999999), false, false));
  EXPECT_EQ(a->recno(), 3u);
  EXPECT_FALSE(a->seek(Value::integer(30), false, false));
  EXPECT_EQ(oa->keyCount(), 160u);
  EXPECT_EQ(oa->tag(1).verify(), 160u);
  EXPECT_THROW(oa->rebuild(), DbError);  // needs exclusive use
}

TEST_P(IndexShared, ReadersWaitWhileAWriterHoldsTheIndexLock) {
  const SharedCase& c = GetParam();
  PosixFile other;
  ASSERT_EQ(other.open(dir.file(c.bag), false), 0);
  ASSERT_TRUE(other.lockRange(c.lockOffset, 1, true, false));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    b->goTop();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done.load());
  other.unlockRange(c.lockOffset, 1);
  reader.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(b->recno(), 1u);
  // A reader's shared lock lets another reader in but keeps a writer out.
  ob->tag(1).beginRead();
  EXPECT_TRUE(other.lockRange(c.lockOffset, 1, false, false));
  other.unlockRange(c.lockOffset, 1);
  EXPECT_FALSE(other.lockRange(c.lockOffset, 1, true, false));
  ob->tag(1).endRead();
  EXPECT_TRUE(other.lockRange(c.lockOffset, 1, true, false));
  other.unlockRange(c.lockOffset, 1);
  // A writer's lock keeps readers out too.
  ob->tag(1).beginWrite();
  EXPECT_FALSE(other.lockRange(c.lockOffset, 1, false, false));
  ob->tag(1).endWrite();
}

INSTANTIATE_TEST_SUITE_P(Drivers, IndexShared,
                         ::testing::Values(SharedCase{"ntx", Driver::Ntx, "ID.ntx", NtxTag::kLockOffset, false},
                                           SharedCase{"cdx", Driver::Cdx, "t.cdx", kCdxLockOffset, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orva::rdd::test
