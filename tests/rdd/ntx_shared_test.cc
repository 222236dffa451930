// NTX bags shared between work areas (as between programs): every change is on disk with the
// change counter raised before the index lock is released, readers refresh when the counter
// moved, and the index lock at 1,000,000,000 keeps readers out while a writer holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "order_test_util.h"
#include "common/coding.h"
#include "rdd/dbf_work_area.h"
#include "rdd/ntx_tag.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

uint16_t changeCounter(const std::string& path) {
  PosixFile f;
  EXPECT_EQ(f.open(path, true), 0);
  uint8_t b[2];
  f.readExact(2, b, 2);
  return getLe16(b);
}

struct SharedPair {
  ScratchDir dir;
  std::unique_ptr<DbfWorkArea> a, b;
  OrderSet *oa = nullptr, *ob = nullptr;
  SharedPair() {
    TableCreateOptions co;
    co.driver = Driver::Ntx;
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
    oo.driver = Driver::Ntx;
    oo.shared = true;
    a = DbfWorkArea::open(dir.file("t.dbf"), "A", oo);
    b = DbfWorkArea::open(dir.file("t.dbf"), "B", oo);
    oa = &OrderSet::attach(*a);
    ob = &OrderSet::attach(*b);
    oa->addBag("ID");
    ob->addBag("ID");
  }
};

TEST(NtxShared, ChangesOfOneAreaReachTheOther) {
  SharedPair p;
  std::string bag = p.dir.file("ID.ntx");
  EXPECT_EQ(walk(*p.b).size(), 100u);
  uint16_t before = changeCounter(bag);
  for (int i = 1; i <= 60; ++i) {
    p.a->append();
    p.a->putField(1, Value::integer(i * 10 + 5));
    p.a->unlock();  // the record goes cold: its key is written under the index lock
  }
  EXPECT_GT(changeCounter(bag), before);
  // B had pages cached; it sees the counter moved and reads the tree again.
  std::vector<uint32_t> got = walk(*p.b);
  ASSERT_EQ(got.size(), 160u);
  for (size_t i = 1; i < got.size(); ++i) {
    Value x, y;
    p.b->goTo(got[i - 1]);
    p.b->getField(1, x);
    p.b->goTo(got[i]);
    p.b->getField(1, y);
    ASSERT_LT(x.asInteger(), y.asInteger());
  }
  ASSERT_TRUE(p.b->lock(DBLM_EXCLUSIVE, 3));
  p.b->goTo(3);
  p.b->putField(1, Value::integer(999999));
  p.b->unlock();
  EXPECT_TRUE(p.a->seek(Value::integer(999999), false, false));
  EXPECT_EQ(p.a->recno(), 3u);
  EXPECT_FALSE(p.a->seek(Value::integer(30), false, false));
  EXPECT_EQ(p.oa->keyCount(), 160u);
  EXPECT_EQ(dynamic_cast<NtxTag&>(p.oa->tag(1)).verify(), 160u);
  EXPECT_THROW(p.oa->rebuild(), DbError);  // needs exclusive use
}

TEST(NtxShared, ReadersWaitWhileAWriterHoldsTheIndexLock) {
  SharedPair p;
  PosixFile other;
  ASSERT_EQ(other.open(p.dir.file("ID.ntx"), false), 0);
  ASSERT_TRUE(other.lockRange(NtxTag::kLockOffset, 1, true, false));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    p.b->goTop();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done.load());
  other.unlockRange(NtxTag::kLockOffset, 1);
  reader.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(p.b->recno(), 1u);
  // A reader's shared lock lets another reader in but keeps a writer out.
  p.ob->tag(1).beginRead();
  EXPECT_TRUE(other.lockRange(NtxTag::kLockOffset, 1, false, false));
  other.unlockRange(NtxTag::kLockOffset, 1);
  EXPECT_FALSE(other.lockRange(NtxTag::kLockOffset, 1, true, false));
  p.ob->tag(1).endRead();
  EXPECT_TRUE(other.lockRange(NtxTag::kLockOffset, 1, true, false));
  other.unlockRange(NtxTag::kLockOffset, 1);
}

}  // namespace
}  // namespace orva::rdd::test
