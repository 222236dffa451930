// CDX bags under the order layer: the structural bag opens with its table, every order
// walks, counts, seeks and scopes as the manifest through the work area, and orders that
// the work area maintains through random appends, key changes, deletes and a pack hold
// exactly the keys of a fresh build.
#include <filesystem>
#include <random>

#include "cdx_test_util.h"
#include "order_test_util.h"
#include "rdd/cdx_order_bag.h"
#include "rdd/order_set.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

// Tests CDX orders as a program with a work area meets them. OpenPeople opens a copy of the people
// fixture, and its manifest gives the expected walks, seeks, scopes and positions. Scenario starts
// from an empty table and changes it with a seeded generator; expectLikeRebuild then works out
// from the records what each order must hold, and goes below the order layer to CdxTag to check
// the tree. The remaining tests cover when a structural bag is opened, replaced or named. The
// orders pointer comes from attaching to the open area, so each open sets it again.
struct OpenPeople {
  // Members are destroyed in reverse order, so the work area goes before the directory that holds
  // its files.
  ScratchDir dir;
  std::unique_ptr<DbfWorkArea> wa;
  OrderSet* orders = nullptr;
  OpenPeople() {
    TableOpenOptions o;
    o.driver = Driver::Cdx;
    wa = DbfWorkArea::open(copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"}), "P", o);
    orders = &OrderSet::attach(*wa);
  }
};

TEST(CdxOrders, StructuralBagOpensWithTheTableAndMatchesTheManifest) {
  auto manifest = readJson(fixture("people_cdx.json"));
  OpenPeople p;
  ASSERT_EQ(p.orders->count(), manifest.at("orders").size());
  for (const auto& o : manifest.at("orders")) {
    int n = o.at("n").get<int>();
    SCOPED_TRACE(o.at("tag").get<std::string>());
    p.orders->setFocus(n);
    EXPECT_EQ(p.wa->orderInfo(DBOI_NAME).str(), o.at("tag").get<std::string>());
    EXPECT_EQ(p.wa->orderInfo(DBOI_BAGNAME).str(), "people_cdx");
    EXPECT_TRUE(p.wa->orderInfo(DBOI_ISMULTITAG).asLogical());
    EXPECT_EQ(p.wa->orderInfo(DBOI_KEYSIZE).asInteger(), o.at("keysize").get<int64_t>());
    EXPECT_EQ(p.wa->orderInfo(DBOI_KEYTYPE).str(), o.at("keytype").get<std::string>());
    EXPECT_EQ(p.orders->keyCount(), o.at("keycount").get<uint64_t>());
    auto want = o.at("recnos").get<std::vector<uint32_t>>();
    EXPECT_EQ(walk(*p.wa), want);
    // Walking back must visit the same records in exactly the opposite order, so the expected list
    // is turned round and used again.
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(walkBack(*p.wa), want);
  }
}

TEST(CdxOrders, SeeksAndScopesThroughTheWorkArea) {
  auto manifest = readJson(fixture("people_cdx.json"));
  OpenPeople p;
  // Stands for the record number the manifest gives at eof, one past the last record.
  const uint32_t phantom = p.wa->lastRec() + 1;
  for (const auto& s : manifest.at("seeks")) {
    SCOPED_TRACE(s.at("id").get<std::string>());
    DeletedOn del(s.at("deleted_on").get<bool>());
    p.orders->setFocus(p.orders->find(Value::string(s.at("tag").get<std::string>())));
    bool found = p.wa->seek(manifestKey(s.at("key")), s.at("soft").get<bool>(), s.at("last").get<bool>());
    EXPECT_EQ(found, s.at("found").get<bool>());
    EXPECT_EQ(p.wa->eof(), s.at("eof").get<bool>());
    EXPECT_EQ(p.wa->eof() ? phantom : p.wa->recno(), s.at("recno").get<uint32_t>());
  }
  for (const auto& s : manifest.at("scopes")) {
    SCOPED_TRACE(s.at("id").get<std::string>());
    DeletedOn del(s.at("deleted_on").get<bool>());
    p.orders->setFocus(p.orders->find(Value::string(s.at("tag").get<std::string>())));
    // The first argument picks the side, true for top and false for bottom. An empty Value stands
    // for a null in the manifest and leaves that side open.
    p.orders->setScope(true, s.at("top").is_null() ? Value() : manifestKey(s.at("top")));
    p.orders->setScope(false, s.at("bottom").is_null() ? Value() : manifestKey(s.at("bottom")));
    EXPECT_EQ(p.orders->keyCount(), s.at("keycount").get<uint64_t>());
    EXPECT_EQ(walk(*p.wa), s.at("recnos").get<std::vector<uint32_t>>());
    // The bottom is the last record inside the scope and not of the whole order; a scope without
    // records ends at eof and is compared as the phantom record.
    p.wa->goBottom();
    EXPECT_EQ(p.wa->eof() ? phantom : p.wa->recno(), s.at("gobottom_recno").get<uint32_t>());
    // Both sides are cleared so that the next case does not start with this one's scope on the
    // same order.
    p.orders->setScope(true, Value());
    p.orders->setScope(false, Value());
  }
}

TEST(CdxOrders, KeyPositionsAndGoToPositionFollowTheWalk) {
  auto manifest = readJson(fixture("people_cdx.json"));
  OpenPeople p;
  for (const char* name : {"NAME", "SALDESC", "UCITY", "ADULTS"}) {
    SCOPED_TRACE(name);
    int n = p.orders->find(Value::string(name));
    p.orders->setFocus(n);
    // find answers a number from 1 while the manifest array starts at 0, hence n - 1.
    auto want = manifest.at("orders").at(static_cast<size_t>(n - 1)).at("recnos").get<std::vector<uint32_t>>();
    // Probes at most 37 positions spread over the order: 1000 keys give a step of 28 and 36
    // probes. The + 1 keeps the step from being 0 when there are fewer than 37 keys.
    for (size_t k = 0; k < want.size(); k += want.size() / 37 + 1) {
      p.wa->goTo(want[k]);
      // Positions count from 1, so the record at index k of the walk is at position k + 1.
      EXPECT_EQ(p.orders->keyPosition(), k + 1);
      ASSERT_TRUE(p.orders->goToPosition(k + 1));
      EXPECT_EQ(p.wa->recno(), want[k]);
    }
    // One position past the last key is refused, and the area is left at eof.
    EXPECT_FALSE(p.orders->goToPosition(want.size() + 1));
    EXPECT_TRUE(p.wa->eof());
  }
}

TEST(CdxOrders, AutopenOffLeavesTheStructuralBagClosed) {
  bool saved = xbase::threadSettings().autopen;
  // The setting has to be off before OpenPeople opens the table, and it is put back straight after
  // so that later tests on this thread keep the old value.
  xbase::threadSettings().autopen = false;
  OpenPeople p;
  xbase::threadSettings().autopen = saved;
  EXPECT_EQ(p.orders->count(), 0u);
  p.orders->openProductionBag();
  EXPECT_EQ(p.orders->count(), 10u);
  // ORDLISTCLEAR keeps the structural bag.
  p.orders->clear();
  EXPECT_EQ(p.orders->count(), 10u);
}

// W1-like records (see bench-workloads.md), with a seed for the variations.
struct Scenario {
  // Declared before wa so that it outlives the work area, which is destroyed first.
  ScratchDir dir;
  std::unique_ptr<DbfWorkArea> wa;
  OrderSet* orders = nullptr;
  // The fixed seed repeats the same changes on each run with the same library, so a failure can be
  // reproduced.
  std::mt19937 rng{7};
  std::string path() const { return dir.file("t.dbf"); }
  void open() {
    TableOpenOptions o;
    o.driver = Driver::Cdx;
    wa = DbfWorkArea::open(path(), "T", o);
    orders = &OrderSet::attach(*wa);
  }
  // Overwrites fields 1 to 5 of the current record and leaves NOTES alone. The ranges are small,
  // 1000 names and 100 ages, so thousands of records share keys and the order among equal keys is
  // tested too.
  void fill() {
    static const char* kSyl[] = {"ka", "lo", "mi", "ne", "su", "ra", "to", "vi", "an", "el"};
    std::string name;
    for (int i = 0; i < 3; ++i) name += kSyl[rng() % 10];
    wa->putField(1, Value::string(name));
    // The cast comes before the subtraction because rng() is unsigned: 3 - 10 must give -7 and not
    // wrap. Ages run from -10 to 89, so negative keys occur.
    wa->putField(2, Value::integer(static_cast<int64_t>(rng() % 100) - 10));
    wa->putField(3, Value::date(2440000 + static_cast<int32_t>(rng() % 400)));
    wa->putField(4, Value::logical(rng() % 2));
    // At most 149 x's and one digit, which fits the 200 characters of the field and gives keys
    // with long common prefixes.
    wa->putField(5, Value::string(std::string(rng() % 150, 'x') + std::to_string(rng() % 7)));
  }
};

// Two conditions depend on something outside the key: a change of AGE alone can bring a record
// into BORN or take it out, and a delete or recall does the same for MIX.
const std::vector<std::array<const char*, 4>> kOrders = {
    // tag, key, FOR, flags (u unique, d descending)
    {"NAME", "NAME", "", ""},          {"AGE", "AGE", "", "d"},        {"BORN", "BORN", "AGE > 40", ""},
    {"ACT", "ACTIVE", "", ""},         {"UNAME", "UPPER(NAME)", "", "u"}, {"LONG", "LONGTEXT+NAME", "", ""},
    {"MIX", "STR(AGE,3)+DTOS(BORN)", "!DELETED()", "d"},
};

// Every order walks like the sorted keys the records give now (a fresh build).
void expectLikeRebuild(Scenario& s) {
  // Orders count from 1. The checks move the record pointer and the focus, so a caller must not
  // rely on either afterwards.
  for (int n = 1; n <= static_cast<int>(s.orders->count()); ++n) {
    OrderTag& tag = s.orders->tag(n);
    SCOPED_TRACE(tag.facts().name);
    // The cast is to a reference, so an order that is not a CDX tag throws and fails the test.
    auto& cdx = dynamic_cast<CdxOrderTag&>(tag).tag();
    ASSERT_NO_THROW(cdx.verify());
    EXPECT_EQ(cdx.looseBounds(), 0u);
    xbase::Expression key = xbase::Expression::compile(tag.facts().keyExpr);
    // An empty FOR gives a default Expression that is not valid(), and the loop below then takes
    // every record.
    xbase::Expression cond = tag.facts().forExpr.empty() ? xbase::Expression() : xbase::Expression::compile(tag.facts().forExpr);
    std::vector<KeyEntry> want;
    for (uint32_t r = 1; r <= s.wa->lastRec(); ++r) {
      s.wa->goTo(r);
      if (cond.valid() && !cond.eval(s.wa.get()).asLogical()) continue;
      std::string k;
      // The order's own makeKey encodes the value, so expected and stored keys have the same byte
      // form and can be compared directly.
      ASSERT_TRUE(tag.makeKey(key.eval(s.wa.get()), false, k));
      want.push_back({k, r});
    }
    // Keys are compared by the tag's own rule and equal keys by record number: with the same key,
    // record 5 comes before record 12.
    std::stable_sort(want.begin(), want.end(), [&](const KeyEntry& a, const KeyEntry& b) {
      int c = cdx.compareKeys(a.key, b.key);
      return c != 0 ? c < 0 : a.recNo < b.recNo;
    });
    if (tag.facts().unique) {
      // A maintained unique order keeps a key until its record leaves it (a record with the
      // same key does not step in): distinct keys, each its record's present key.
      std::vector<std::string> keys;
      // The list is sorted, so equal keys are neighbours and comparing with the last one kept is
      // enough: A, A, B gives A, B.
      for (const auto& e : want)
        if (keys.empty() || cdx.compareKeys(keys.back(), e.key) != 0) keys.push_back(e.key);
      size_t got = 0;
      std::optional<std::string> prev;
      for (auto e = cdx.first(); e; e = cdx.next(*e), ++got) {
        if (prev) {
          // Strictly less, so this fails on a repeated key as well as on a wrong order.
          EXPECT_LT(cdx.compareKeys(*prev, e->key), 0);
        }
        s.wa->goTo(e->recNo);
        std::string k;
        ASSERT_TRUE(tag.makeKey(key.eval(s.wa.get()), false, k));
        EXPECT_EQ(k, e->key) << e->recNo;
        prev = e->key;
      }
      // Fewer entries are allowed. If records 3 and 9 both have KALO and the entry is record 3's,
      // changing 3 to MINE takes KALO out: the tree holds one key where the records give two.
      EXPECT_LE(got, keys.size());
      continue;
    }
    // The whole list is reversed, so equal keys come with the higher record number first: (A,1),
    // (A,2), (B,3) is walked as 3, 2, 1.
    if (tag.facts().descending) std::reverse(want.begin(), want.end());
    std::vector<uint32_t> recs;
    for (const auto& e : want) recs.push_back(e.recNo);
    s.orders->setFocus(n);
    EXPECT_EQ(walk(*s.wa), recs);
  }
}

TEST(CdxOrders, MaintainedOrdersHoldTheKeysOfARebuild) {
  Scenario s;
  TableCreateOptions co;
  co.driver = Driver::Cdx;
  DbfWorkArea::create(s.path(), "T",
                      {{"NAME", "C", 12, 0}, {"AGE", "N", 3, 0}, {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0},
                       {"LONGTEXT", "C", 200, 0}, {"NOTES", "M", 10, 0}},
                      co)
      ->close();
  s.open();
  EXPECT_EQ(s.orders->count(), 0u);
  // These records exist before the orders do, so create has to build from them; the records
  // appended later reach the orders by maintenance alone.
  for (int i = 0; i < 400; ++i) {
    s.wa->append();
    s.fill();
  }
  for (const auto& o : kOrders) {
    OrderCreateRequest r;
    r.tag = o[0];
    r.keyExpr = o[1];
    r.conditions.forExpr = o[2];
    r.unique = std::string(o[3]).find('u') != std::string::npos;
    r.conditions.descending = std::string(o[3]).find('d') != std::string::npos;
    r.conditions.additive = true;
    s.orders->create(r);
  }
  // All in the structural bag of the table, which the header now flags.
  EXPECT_EQ(s.orders->count(), kOrders.size());
  EXPECT_TRUE(std::filesystem::exists(s.dir.file("t.cdx")));
  EXPECT_TRUE(std::filesystem::exists(s.dir.file("t.fpt")));
  EXPECT_EQ(s.wa->info(DBI_MEMOEXT).str(), ".fpt");
  std::uniform_int_distribution<int> op(0, 9);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1500; ++i) {
      // Of the ten values 0 to 3 append a record, 4 to 7 refill one, 8 deletes and 9 recalls.
      int what = op(s.rng);
      if (what < 4) {
        s.wa->append();
        s.fill();
      } else {
        // Built again each time because appends raise lastRec.
        std::uniform_int_distribution<uint32_t> rec(1, s.wa->lastRec());
        s.wa->goTo(rec(s.rng));
        if (what < 8) s.fill();
        else if (what == 8) s.wa->deleteRecord();
        else s.wa->recall();
      }
    }
    s.wa->goTo(1);
    expectLikeRebuild(s);
    // Done after the second of three rounds, so the last round changes orders that were read back
    // from disk.
    if (round == 1) {
      // Closed and opened again: the structural bag comes back with the table.
      s.wa->flush();
      s.wa->close();
      // The old area is let go before open() assigns a new one; otherwise both would exist while
      // the table is opened again.
      s.wa.reset();
      s.open();
      ASSERT_EQ(s.orders->count(), kOrders.size());
      expectLikeRebuild(s);
    }
  }
  // A pack drops the deleted records and renumbers those that stay, so the orders must hold the
  // new record numbers.
  s.wa->pack();
  expectLikeRebuild(s);
  // Most keys changed to one value: merges and the free list, then reuse.
  for (uint32_t n = 1; n <= s.wa->lastRec(); ++n) {
    s.wa->goTo(n);
    // Four of five records get the same text, so their LONG keys differ only in the NAME part;
    // every fifth keeps its old key.
    if (n % 5 != 0) s.wa->putField(5, Value::string("same"));
  }
  s.wa->goTo(1);
  expectLikeRebuild(s);
  s.wa->close();
  // The table header carries the structural flag the reference looks for.
  auto dbf = std::filesystem::path(s.path());
  // Read after close(), so the header bytes come from the finished file and not from an open work
  // area.
  std::ifstream in(dbf, std::ios::binary);
  char header[32];
  in.read(header, 32);
  EXPECT_EQ(header[28] & 0x01, 0x01);
}

TEST(CdxOrders, ALeftoverBagOfAnEarlierTableIsReplaced) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  TableCreateOptions co;
  co.driver = Driver::Cdx;
  auto makeOrder = [](OrderSet& orders, const char* tag) {
    OrderCreateRequest r;
    r.tag = tag;
    r.keyExpr = "NAME";
    r.conditions.additive = true;
    orders.create(r);
  };
  // Both passes create the table at the same path, so the second finds the bag that the first left
  // behind.
  for (const char* tag : {"OLD1", "OLD2"}) {
    auto wa = DbfWorkArea::create(path, "T", {{"NAME", "C", 10, 0}}, co);
    OrderSet& orders = OrderSet::attach(*wa);
    // The new table's header has no structural flag: the old bag is not its bag.
    EXPECT_EQ(orders.count(), 0u);
    wa->append();
    wa->putField(1, Value::string(tag));
    makeOrder(orders, tag);
    wa->close();
  }
  TableOpenOptions o;
  o.driver = Driver::Cdx;
  auto wa = DbfWorkArea::open(path, "T", o);
  OrderSet& orders = OrderSet::attach(*wa);
  // A single order named OLD2 shows that the old bag was replaced; had the new order been added to
  // it, OLD1 would be here as well.
  ASSERT_EQ(orders.count(), 1u);
  EXPECT_EQ(orders.tag(1).facts().name, "OLD2");
  EXPECT_EQ(orders.tag(1).keyCount(), 1u);
}

TEST(CdxOrders, EachDriverGetsItsMemoAndBagFormat) {
  struct Case {
    Driver driver;
    const char* memo;
    const char* bag;
  };
  // The CDX bag is named after the table and the NTX bag after the tag, hence t.cdx against
  // NAME.ntx.
  for (const Case c : {Case{Driver::Cdx, "t.fpt", "t.cdx"}, Case{Driver::Ntx, "t.dbt", "NAME.ntx"}}) {
    ScratchDir dir;
    TableCreateOptions co;
    co.driver = c.driver;
    // The memo field is never filled; it is there so that the table needs a memo file at all.
    auto wa = DbfWorkArea::create(dir.file("t.dbf"), "T", {{"NAME", "C", 10, 0}, {"NOTES", "M", 10, 0}}, co);
    wa->append();
    wa->putField(1, Value::string("x"));
    OrderSet& orders = OrderSet::attach(*wa);
    OrderCreateRequest r;
    r.tag = "NAME";
    r.keyExpr = "NAME";
    orders.create(r);
    wa->close();
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.memo))) << c.memo;
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.bag))) << c.bag;
  }
}

}  // namespace
}  // namespace orva::rdd::test
