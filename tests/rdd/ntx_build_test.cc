// NTX files that our code builds and maintains: the header facts the reference reads, the
// key sequence of a fresh build, and trees kept through thousands of random appends, key
// changes, deletes and a pack that hold exactly the keys of a rebuild.
#include <gtest/gtest.h>

#include <filesystem>

#include <map>
#include <random>

#include "order_test_util.h"
#include "common/coding.h"
#include "rdd/dbf_work_area.h"
#include "rdd/ntx_tag.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

std::vector<KeyEntry> storedKeys(OrderTag& tag) {
  std::vector<KeyEntry> out;
  auto c = tag.cursor();
  for (bool ok = c->first(); ok; ok = c->next()) out.push_back({std::string(c->key()), c->recNo()});
  return out;
}

std::string fileBytes(const std::string& path, size_t from, size_t n) {
  PosixFile f;
  EXPECT_EQ(f.open(path, true), 0);
  std::string s(n, '\0');
  f.readExact(from, s.data(), n);
  return s;
}

TEST(NtxBuild, PeopleOrdersHaveTheReferenceHeaderAndKeySequence) {
  ScratchDir dir;
  auto m = readJson(fixture("people_ntx.json"));
  std::string table = dir.copyFixture("people_ntx", {".dbf", ".dbt"});
  TableOpenOptions oo;
  oo.driver = Driver::Ntx;
  auto wa = DbfWorkArea::open(table, "P", oo);
  OrderSet& orders = OrderSet::attach(*wa);
  for (const auto& o : m["orders"]) {
    std::string tag = o["tag"];
    SCOPED_TRACE(tag);
    OrderCreateRequest r;
    r.bag = "our_" + o["bag"].get<std::string>();
    r.tag = tag;
    r.keyExpr = o["key"];
    r.unique = o["unique"];
    r.conditions.forExpr = o["for"];
    r.conditions.descending = o["descending"];
    r.conditions.additive = true;
    int n = orders.create(r);
    EXPECT_EQ(wa->orderInfo(DBOI_KEYCOUNT).asInteger(), o["keycount"].get<int64_t>());
    EXPECT_EQ(wa->orderInfo(DBOI_KEYTYPE).str(), o["keytype"].get<std::string>());
    EXPECT_EQ(wa->orderInfo(DBOI_KEYSIZE).asInteger(), o["keysize"].get<int>());
    orders.flush(*wa);
    // Signature, item size, key length, decimals, keys per page, half, the expressions and
    // flags, the tag name: everything but the counter and the page links.
    // The reference bag is read from a copy: other tests open the fixture files meanwhile,
    // and an exclusive open of a shared fixture would fail with a sharing violation.
    std::string ours = dir.file(r.bag), ref = dir.file("ref_" + o["bag"].get<std::string>());
    std::filesystem::copy_file(fixture(o["bag"]), ref);
    EXPECT_EQ(fileBytes(ours, 0, 2), fileBytes(ref, 0, 2));
    EXPECT_EQ(fileBytes(ours, 12, 1024 - 12), fileBytes(ref, 12, 1024 - 12));
    // Same keys in the same sequence as the reference file (equal keys may differ in record
    // order: ours are by record number, the reference's by insertion); a unique order keeps
    // the same keys.
    int refOrder = orders.addBag(ref);
    std::vector<KeyEntry> got = storedKeys(orders.tag(n)), want = storedKeys(orders.tag(refOrder));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].key, want[i].key) << i;
    if (!o["unique"].get<bool>()) {
      auto byKeyRec = [](const KeyEntry& a, const KeyEntry& b) { return a.key != b.key ? a.key < b.key : a.recNo < b.recNo; };
      std::sort(got.begin(), got.end(), byKeyRec);
      std::sort(want.begin(), want.end(), byKeyRec);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].recNo, want[i].recNo) << i;
    }
  }
}

// A table whose orders cover every key type, descending, unique, FOR, and a long key that
// makes pages of two keys (deep trees: many splits and merges).
struct Scenario {
  ScratchDir dir;
  std::unique_ptr<DbfWorkArea> wa;
  OrderSet* orders = nullptr;
  std::mt19937 rng{20240131};

  void open() {
    TableOpenOptions oo;
    oo.driver = Driver::Ntx;
    wa = DbfWorkArea::open(dir.file("t.dbf"), "T", oo);
    orders = &OrderSet::attach(*wa);
  }
  void fill() {
    std::uniform_int_distribution<int> d(0, 999);
    int name = d(rng);
    wa->putField(1, Value::string("N" + std::to_string(name % 97)));
    wa->putField(2, Value::integer(d(rng) % 120 - 10));
    wa->putField(3, Value::numberDec((d(rng) - 500) * 13.37, 2));
    wa->putField(4, Value::date(2450000 + d(rng) % 50));
    wa->putField(5, Value::logical(d(rng) % 2 == 0));
    wa->putField(6, Value::string(std::string(static_cast<size_t>(d(rng) % 150), 'x') + std::to_string(name % 7)));
  }
};

const char* kKeys[][4] = {
    // tag, key, for, flags (u unique, d descending)
    {"NAME", "UPPER(NAME)", "", ""},
    {"AGE", "AGE", "", ""},
    {"SALD", "SALARY", "", "d"},
    {"BORN", "BORN", "", ""},
    {"ACT", "ACTIVE", "", ""},
    {"UNAME", "NAME", "", "u"},
    {"ADULT", "NAME+STR(AGE,3)", "AGE >= 18 .AND. !DELETED()", ""},
    {"LONG", "LONGTEXT", "", ""},
};

void createOrders(Scenario& s, const std::string& prefix) {
  for (const auto& k : kKeys) {
    OrderCreateRequest r;
    r.bag = prefix + k[0];
    r.tag = k[0];
    r.keyExpr = k[1];
    r.conditions.forExpr = k[2];
    r.unique = std::string(k[3]).find('u') != std::string::npos;
    r.conditions.descending = std::string(k[3]).find('d') != std::string::npos;
    r.conditions.additive = true;
    s.orders->create(r);
  }
}

// Every maintained order holds the keys of a fresh build, in tree order, and a sound tree.
void expectLikeRebuild(Scenario& s) {
  size_t n = std::size(kKeys);
  Scenario fresh;  // only for its directory
  for (size_t i = 1; i <= n; ++i) {
    OrderTag& tag = s.orders->tag(static_cast<int>(i));
    SCOPED_TRACE(tag.facts().name);
    std::vector<KeyEntry> got = storedKeys(tag);
    for (size_t j = 1; j < got.size(); ++j) ASSERT_LE(tag.compare(got[j - 1].key, got[j].key), 0) << j;
    EXPECT_EQ(dynamic_cast<NtxTag&>(tag).verify(), got.size());
    OrderCreateRequest r;
    r.bag = fresh.dir.file("fresh.ntx");
    r.keyExpr = tag.facts().keyExpr;
    r.unique = tag.facts().unique;
    r.conditions.forExpr = tag.facts().forExpr;
    r.conditions.descending = tag.facts().descending;
    r.conditions.additive = true;
    int focus = s.orders->focus();
    int f = s.orders->create(r);
    std::vector<KeyEntry> want = storedKeys(s.orders->tag(f));
    if (tag.facts().unique) {
      // As in the reference, a unique key leaves with the record that owned it even when
      // other records share it (until a rebuild): the keys are a subset of a fresh build's,
      // each once, each owned by a record that has it.
      std::map<std::string, std::vector<uint32_t>> owners;
      std::vector<KeyEntry> all;
      {
        OrderCreateRequest everyKey = r;
        everyKey.bag = fresh.dir.file("every.ntx");
        everyKey.unique = false;
        int e = s.orders->create(everyKey);
        all = storedKeys(s.orders->tag(e));
        s.orders->closeBagOf(e);
      }
      for (const auto& k : all) owners[k.key].push_back(k.recNo);
      for (size_t j = 0; j < got.size(); ++j) {
        if (j > 0) {
          EXPECT_LT(tag.compare(got[j - 1].key, got[j].key), 0);
        }
        auto it = owners.find(got[j].key);
        ASSERT_NE(it, owners.end());
        EXPECT_NE(std::find(it->second.begin(), it->second.end(), got[j].recNo), it->second.end());
      }
      EXPECT_LE(got.size(), want.size());
    } else {
      auto byKeyRec = [](const KeyEntry& a, const KeyEntry& b) { return a.key != b.key ? a.key < b.key : a.recNo < b.recNo; };
      std::sort(got.begin(), got.end(), byKeyRec);
      std::sort(want.begin(), want.end(), byKeyRec);
      ASSERT_EQ(got.size(), want.size());
      for (size_t j = 0; j < got.size(); ++j) {
        ASSERT_EQ(got[j].key, want[j].key);
        ASSERT_EQ(got[j].recNo, want[j].recNo);
      }
    }
    s.orders->closeBagOf(f);
    s.orders->setFocus(focus);
  }
}

TEST(NtxBuild, MaintainedOrdersHoldTheKeysOfARebuild) {
  Scenario s;
  TableCreateOptions co;
  co.driver = Driver::Ntx;
  DbfWorkArea::create(s.dir.file("t.dbf"), "T",
                      {{"NAME", "C", 12, 0}, {"AGE", "N", 3, 0}, {"SALARY", "N", 10, 2}, {"BORN", "D", 8, 0},
                       {"ACTIVE", "L", 1, 0}, {"LONGTEXT", "C", 200, 0}},
                      co)
      ->close();
  s.open();
  for (int i = 0; i < 300; ++i) {
    s.wa->append();
    s.fill();
  }
  createOrders(s, "o_");
  std::uniform_int_distribution<int> op(0, 9);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1200; ++i) {
      int what = op(s.rng);
      if (what < 4) {
        s.wa->append();
        s.fill();
      } else {
        std::uniform_int_distribution<uint32_t> rec(1, s.wa->lastRec());
        s.wa->goTo(rec(s.rng));
        if (what < 8) s.fill();
        else if (what == 8) s.wa->deleteRecord();
        else s.wa->recall();
      }
    }
    s.wa->goTo(1);
    expectLikeRebuild(s);
    if (round == 1) {
      // Close and open again: everything written and read back.
      s.wa->flush();
      s.wa->close();
      s.wa.reset();
      s.open();
      for (const auto& k : kKeys) s.orders->addBag(s.dir.file(std::string("o_") + k[0] + ".ntx"));
      expectLikeRebuild(s);
    }
  }
  s.wa->pack();
  expectLikeRebuild(s);
  // Removing most keys merges pages back and fills the free list; new keys reuse it.
  for (uint32_t n = 1; n <= s.wa->lastRec(); ++n) {
    s.wa->goTo(n);
    if (n % 5 != 0) s.wa->putField(6, Value::string("same"));
  }
  s.wa->goTo(1);
  expectLikeRebuild(s);
  auto& longTag = dynamic_cast<NtxTag&>(s.orders->tag(8));
  EXPECT_NE(longTag.header().freeHead, 0u);
}

}  // namespace
}  // namespace orva::rdd::test
