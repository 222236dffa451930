// Shared use of a CDX bag: the change counter that every writer raises once per write
// bracket and every reader checks, and two work areas of the people table seeing each
// other's key changes in its ten tags (the lock byte and the driver-neutral cases:
// index_shared_test.cc).
#include <filesystem>

#include "cdx_test_util.h"
#include "order_test_util.h"
#include "rdd/order_set.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

std::vector<std::pair<std::string, uint32_t>> entries(CdxTag& tag) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (auto e = tag.first(); e; e = tag.next(*e)) out.emplace_back(e->key, e->recNo);
  return out;
}

TEST(CdxShared, WritersRaiseTheCounterAndReadersFollow) {
  ScratchDir dir;
  std::string path = dir.file("s.cdx");
  {
    auto bag = CdxBag::create(path, {});
    CdxTag& t = bag->addTag({"K", "KEY", "", 6});
    for (uint32_t r = 1; r <= 500; ++r) t.insert("k" + std::to_string(r * 7 % 1000), r);
    bag->flush();
  }
  CdxBagOptions shared;
  shared.shared = true;
  auto a = CdxBag::open(path, shared);
  auto b = CdxBag::open(path, shared);
  CdxTag& ta = a->tag(0);
  CdxTag& tb = b->tag(0);
  ASSERT_EQ(entries(ta), entries(tb));
  uint32_t before = b->changeCounter();

  // One write bracket is one change of the counter, however many keys it changes.
  ta.lockBag(true);
  for (uint32_t r = 501; r <= 900; ++r) ASSERT_TRUE(ta.insert("n" + std::to_string(r), r));
  ASSERT_TRUE(ta.remove("k7", 1));
  ta.unlockBag();
  EXPECT_EQ(a->changeCounter(), before + 1);

  // The other handle's cached pages are stale; its next bracket sees the new counter.
  EXPECT_EQ(tb.keyCount(), 899u);
  EXPECT_EQ(b->changeCounter(), before + 1);
  EXPECT_EQ(entries(tb), entries(ta));
  EXPECT_NO_THROW(tb.verify());

  // A write through b is seen by a in turn (root splits move the root: headers re-read).
  for (uint32_t r = 901; r <= 2000; ++r) tb.insert("z" + std::to_string(r), r);
  EXPECT_EQ(ta.keyCount(), 1999u);
  EXPECT_EQ(entries(ta), entries(tb));
  EXPECT_GT(a->changeCounter(), before + 1);
}

TEST(CdxShared, TwoWorkAreasSeeEachOthersKeys) {
  ScratchDir dir;
  std::string table = copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"});
  TableOpenOptions o;
  o.driver = Driver::Cdx;
  o.shared = true;
  auto a = DbfWorkArea::open(table, "A", o);
  auto b = DbfWorkArea::open(table, "B", o);
  OrderSet& oa = OrderSet::attach(*a);
  OrderSet& ob = OrderSet::attach(*b);
  ASSERT_EQ(oa.count(), 10u);
  ASSERT_EQ(ob.count(), 10u);
  oa.setFocus(oa.find(xbase::Value::string("NAME")));
  ob.setFocus(ob.find(xbase::Value::string("NAME")));
  a->goTo(77);
  ASSERT_TRUE(a->lock(DBLM_EXCLUSIVE, 77));
  a->putField(1, xbase::Value::string("ZZZ SHARED, NEW"));
  a->flush();
  a->unlock();
  EXPECT_TRUE(b->seek(xbase::Value::string("ZZZ SHARED"), false, false));
  EXPECT_EQ(b->recno(), 77u);
  // Appended by b, found by a.
  b->append();
  b->putField(1, xbase::Value::string("AAA APPENDED"));
  b->flush();
  b->unlock();
  EXPECT_TRUE(a->seek(xbase::Value::string("AAA APPENDED"), false, false));
  EXPECT_EQ(a->recno(), b->lastRec());
  EXPECT_EQ(oa.keyCount(), ob.keyCount());
}

}  // namespace
}  // namespace orva::rdd::test
