// The order layer on a small table: creation under every ORDCONDSET condition, the order
// list, custom keys, skip unique, key position and count under filters, positions, AUTORDER
// and the order information codes.
#include <gtest/gtest.h>

#include "order_test_util.h"
#include "rdd/dbf_work_area.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

// 20 records: ID 1..20, GRP = ID mod 4 (as a letter A..D), VAL = 21 - ID; 7 and 14 deleted.
struct Small {
  // Declared before the work area, so it is destroyed after it: members go in reverse order, and
  // the area still has its directory while it shuts down.
  ScratchDir dir;
  std::unique_ptr<DbfWorkArea> wa;
  // Not owned: it points to the order set attached to *wa. A test that replaces wa must attach
  // again and store the new address before using this pointer or create().
  OrderSet* orders = nullptr;
  Small() {
    TableCreateOptions co;
    co.driver = Driver::Ntx;
    wa = DbfWorkArea::create(dir.file("s.dbf"), "S", {{"ID", "N", 4, 0}, {"GRP", "C", 1, 0}, {"VAL", "N", 5, 1}}, co);
    for (int i = 1; i <= 20; ++i) {
      wa->append();
      wa->putField(1, Value::integer(i));
      // The remainder picks the letter: record 1 gives 'B', record 4 gives 'A'. So A holds 4 8 12
      // 16 20, B holds 1 5 9 13 17, C holds 2 6 10 14 18 and D holds 3 7 11 15 19.
      wa->putField(2, Value::string(std::string(1, static_cast<char>('A' + i % 4))));
      // VAL falls as ID rises (record 1 has 20.0, record 20 has 1.0), so a walk in VAL order
      // cannot be mistaken for one in record order.
      wa->putField(3, Value::numberDec(21 - i, 1));
      if (i == 7 || i == 14) wa->deleteRecord();
    }
    wa->flush();
    orders = &OrderSet::attach(*wa);
  }
  // With default conditions the create is not additive and replaces the order list. Tests that
  // need several orders open together must pass conditions with additive set.
  int create(const std::string& tag, const std::string& key, const OrderConditions& c = {}, bool unique = false) {
    OrderCreateRequest r;
    r.tag = tag;
    r.keyExpr = key;
    r.unique = unique;
    r.conditions = c;
    return orders->create(r);
  }
};

TableOpenOptions ntxOptions() {
  TableOpenOptions o;
  o.driver = Driver::Ntx;
  return o;
}

std::vector<uint32_t> seq(std::initializer_list<uint32_t> l) { return l; }

TEST(OrderLayer, CreationConditionsSelectTheRecords) {
  struct Case {
    const char* name;
    OrderConditions c;
    uint32_t startAt;  // record to stand on before the create (0 = stay)
    std::vector<uint32_t> want;
  };
  // Starts from default conditions and lets the passed lambda change some of them, so a case names
  // just the fields it is about.
  auto cond = [](auto f) {
    OrderConditions c;
    f(c);
    return c;
  };
  // The expected lists are in VAL order, so the selected records appear from high to low. For
  // "while from here" the create starts on record 3 and stops at 6, where ID < 6 fails; the keys
  // of 3, 4 and 5 are then walked as 5, 4, 3.
  std::vector<Case> cases = {
      {"all", {}, 0, seq({20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
      {"for", cond([](auto& c) { c.forExpr = "GRP = 'B'"; }), 0, seq({17, 13, 9, 5, 1})},
      {"while from here", cond([](auto& c) { c.whileExpr = "ID < 6"; }), 3, seq({5, 4, 3})},
      {"next", cond([](auto& c) { c.nextCount = 3; }), 10, seq({12, 11, 10})},
      {"record", cond([](auto& c) { c.record = 8; }), 0, seq({8})},
      {"rest", cond([](auto& c) { c.rest = true; }), 17, seq({20, 19, 18, 17})},
      {"start record", cond([](auto& c) { c.startRecord = 18; }), 0, seq({20, 19, 18})},
      {"next from start", cond([](auto& c) { c.startRecord = 2; c.nextCount = 2; }), 0, seq({3, 2})},
      {"descending", cond([](auto& c) { c.descending = true; }), 0,
       seq({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
      {"use filter", cond([](auto& c) { c.useFilter = true; c.forExpr = "ID <= 8"; }), 0, seq({8, 6, 5, 4, 3, 2, 1})},
      {"custom", cond([](auto& c) { c.custom = true; }), 0, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new table for each case, so no order, position or file from an earlier case can affect the
    // result.
    Small s;
    // Deleted records stay visible during the walk below, which is why 7 and 14 appear in the full
    // list.
    DeletedOn deleted(false);
    if (k.startAt) s.wa->goTo(k.startAt);
    if (k.c.useFilter) {
      // Lasts for the create alone and is undone at the end of this block. Record 7 is then
      // missing from the walk because no key was made for it, not because the walk hides it.
      DeletedOn on(true);
      s.create("V", "VAL", k.c);
    } else {
      s.create("V", "VAL", k.c);
    }
    EXPECT_EQ(walk(*s.wa), k.want);
    EXPECT_EQ(s.wa->orderInfo(DBOI_KEYCOUNT).asInteger(), static_cast<int64_t>(k.want.size()));
    EXPECT_EQ(s.wa->orderInfo(DBOI_ISDESC).asLogical(), k.c.descending);
    EXPECT_EQ(s.wa->orderInfo(DBOI_CUSTOM).asLogical(), k.c.custom);
    EXPECT_EQ(s.wa->orderInfo(DBOI_CONDITION).str(), k.c.forExpr);
  }
}

TEST(OrderLayer, UseCurrentWalksTheOrderInFocusWithItsScope) {
  Small s;
  s.create("GRP", "GRP+STR(ID,4)");
  // Both ends get the same one-letter value, which takes in each longer key that starts with it,
  // from "C   2" for record 2 to "C  18" for record 18.
  s.orders->setScope(true, Value::string("C"));
  s.orders->setScope(false, Value::string("C"));
  OrderConditions c;
  c.useCurrent = true;
  // Keeps the GRP order in the list beside the new one, hence the count of 2 below.
  c.additive = true;
  s.create("ID", "ID", c);
  EXPECT_EQ(walk(*s.wa), seq({2, 6, 10, 14, 18}));
  EXPECT_EQ(s.orders->count(), 2u);
}

TEST(OrderLayer, AdditiveKeepsOtherOrdersTemporaryRemovesTheFile) {
  Small s;
  s.create("A", "ID");
  OrderConditions add;
  add.additive = true;
  s.create("B", "VAL", add);
  EXPECT_EQ(s.orders->count(), 2u);
  s.create("C", "GRP");  // not additive: the list holds only the new order
  EXPECT_EQ(s.orders->count(), 1u);
  // The tag was created as "C": the lookup ignores case and answers a position counted from 1.
  EXPECT_EQ(s.orders->find(Value::string("c")), 1);
  OrderConditions temp;
  temp.temporary = true;
  temp.additive = true;
  s.create("TMP", "ID", temp);
  EXPECT_TRUE(std::filesystem::exists(s.dir.file("TMP.ntx")));
  // Closing the area is what removes the temporary order's file; C was open in the same list and
  // keeps its file.
  s.wa->close();
  EXPECT_FALSE(std::filesystem::exists(s.dir.file("TMP.ntx")));
  EXPECT_TRUE(std::filesystem::exists(s.dir.file("C.ntx")));
}

TEST(OrderLayer, OrderListAddClearAndAutorder) {
  Small s;
  s.create("A", "ID");
  OrderConditions add;
  add.additive = true;
  s.create("B", "VAL", add);
  s.wa->close();
  s.wa = DbfWorkArea::open(s.dir.file("s.dbf"), "S", ntxOptions());
  // The earlier pointer belonged to the area just replaced, so it is fetched again before any bag
  // is added.
  s.orders = &OrderSet::attach(*s.wa);
  int old = xbase::threadSettings().autorder;
  xbase::threadSettings().autorder = 2;
  s.orders->addBag("A.ntx");
  s.orders->addBag(s.dir.file("B.ntx"));
  xbase::threadSettings().autorder = old;
  EXPECT_EQ(s.orders->count(), 2u);
  EXPECT_EQ(s.orders->focus(), 1);  // AUTORDER 2 did not exist when the first bag came
  EXPECT_EQ(s.wa->recno(), 1u);     // ORDLISTADD went to the top of the new focus
  EXPECT_EQ(s.orders->addBag("A.ntx"), 1);  // already open: not twice
  // Empties the list but leaves the files on disk, so the same bags can be added again below.
  s.orders->clear();
  EXPECT_EQ(s.orders->count(), 0u);
  EXPECT_FALSE(s.orders->hasFocus());
  xbase::threadSettings().autorder = 2;
  s.orders->addBag("A.ntx");
  s.orders->addBag("B.ntx");
  xbase::threadSettings().autorder = old;
  // The first bag again met an empty list, where order 2 did not exist, so the focus is 1 as
  // before.
  EXPECT_EQ(s.orders->focus(), 1);
}

TEST(OrderLayer, CustomKeysOnlyChangeThroughKeyAddAndDelete) {
  Small s;
  OrderConditions c;
  c.custom = true;
  s.create("CUS", "ID", c);
  EXPECT_TRUE(walk(*s.wa).empty());
  // Added out of key order on purpose: the walk below must give 3, 5, 9 by key, not 5, 3, 9 as
  // added.
  for (uint32_t r : {5u, 3u, 9u}) {
    s.wa->goTo(r);
    EXPECT_TRUE(s.wa->orderInfo(DBOI_KEYADD).asLogical());
  }
  s.wa->goTo(3);
  EXPECT_FALSE(s.wa->orderInfo(DBOI_KEYADD).asLogical());  // already there
  s.wa->goTo(12);
  // The third argument replaces the key expression's value: record 12 is filed under 1 and so
  // comes before record 3.
  EXPECT_TRUE(s.wa->orderInfo(DBOI_KEYADD, Value(), Value::integer(1)).asLogical());  // a key of our own
  EXPECT_EQ(walk(*s.wa), seq({12, 3, 5, 9}));
  s.wa->goTo(5);
  s.wa->putField(1, Value::integer(100));  // not maintained: the key stays as added
  // Leaves the changed record first. In a maintained order its new key 100 would now put record 5
  // last, after 9.
  s.wa->goTo(1);
  EXPECT_EQ(walk(*s.wa), seq({12, 3, 5, 9}));
  s.wa->goTo(3);
  EXPECT_TRUE(s.wa->orderInfo(DBOI_KEYDELETE).asLogical());
  EXPECT_EQ(walk(*s.wa), seq({12, 5, 9}));
  // Not additive, so the custom order leaves the list and the KEYADD below meets an ordinary
  // order.
  s.create("PLAIN", "ID");
  s.wa->goTo(3);
  EXPECT_FALSE(s.wa->orderInfo(DBOI_KEYADD).asLogical());  // only custom orders take keys
}

TEST(OrderLayer, SkipUniqueMovesToTheNextKey) {
  Small s;
  s.create("GRP", "GRP");
  s.wa->goTop();
  std::vector<std::string> groups;
  // The guard ends the loop after 10 rounds if the skip stops making progress. A correct run takes
  // four, from the first key of one group to the first of the next, then reaches the end of file.
  for (int guard = 0; !s.wa->eof() && guard < 10; ++guard) {
    Value v;
    s.wa->getField(2, v);
    groups.emplace_back(v.str());
    s.wa->orderInfo(DBOI_SKIPUNIQUE, Value(), Value::integer(1));
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"A", "B", "C", "D"}));
  s.wa->goBottom();
  // Goes from the last D, record 19, to the nearest key of the group before it. Backwards that is
  // the last C, not the first.
  s.wa->orderInfo(DBOI_SKIPUNIQUE, Value(), Value::integer(-1));
  Value v;
  s.wa->getField(2, v);
  EXPECT_EQ(v.str(), "C");
  EXPECT_EQ(s.wa->recno(), 18u);  // the last C in the order
  {
    DeletedOn on(true);  // the C records 2 6 10 14 18 with 14 hidden: landing on 18 is fine
    s.wa->goTo(19);
    s.wa->orderInfo(DBOI_SKIPUNIQUE, Value(), Value::integer(-1));
    EXPECT_EQ(s.wa->recno(), 18u);
  }
  s.wa->goTop();
  // The top record is in the first group, so there is no earlier key to move to and the area ends
  // at the beginning of file.
  s.wa->orderInfo(DBOI_SKIPUNIQUE, Value(), Value::integer(-1));
  EXPECT_TRUE(s.wa->bof());
}

TEST(OrderLayer, PositionsAndCountsWithScopeAndFilter) {
  Small s;
  s.create("ID", "ID");
  struct Case {
    bool filter;
    bool deleted;
    // posOf10 is the place of record 10 among the counted keys. With the filter, even records
    // without the deleted 14 leave 9 keys, and 10 is fifth after 2, 4, 6 and 8.
    int64_t count, rawCount, posOf10;
  };
  // NTX counts keys of deleted records unless a filter is set (as the reference does).
  for (const Case& k : {Case{false, false, 20, 20, 10}, Case{false, true, 20, 20, 10}, Case{true, true, 9, 20, 5}}) {
    SCOPED_TRACE(std::to_string(k.filter) + std::to_string(k.deleted));
    DeletedOn deleted(k.deleted);
    if (k.filter) s.wa->setFilter([](WorkArea& a) { return a.recno() % 2 == 0; });
    else s.wa->setFilter({});
    EXPECT_EQ(s.wa->orderInfo(DBOI_KEYCOUNT).asInteger(), k.count);
    EXPECT_EQ(s.wa->orderInfo(DBOI_KEYCOUNTRAW).asInteger(), k.rawCount);
    s.wa->goTo(10);
    EXPECT_EQ(s.wa->orderInfo(DBOI_POSITION).asInteger(), k.posOf10);
    EXPECT_EQ(s.wa->orderInfo(DBOI_KEYNORAW).asInteger(), 10);
    // With a new value the same code moves instead of asking: it must lead back to record 10, and
    // one place past the count must fail and leave the area at the end of file.
    EXPECT_TRUE(s.wa->orderInfo(DBOI_POSITION, Value(), Value::integer(k.posOf10)).asLogical());
    EXPECT_EQ(s.wa->recno(), 10u);
    EXPECT_FALSE(s.wa->orderInfo(DBOI_POSITION, Value(), Value::integer(k.count + 1)).asLogical());
    EXPECT_TRUE(s.wa->eof());
  }
  s.wa->setFilter({});
  // Both scope ends are inclusive: 5 to 8 holds four keys, and record 7 is the third of them.
  s.wa->orderInfo(DBOI_SCOPETOP, Value(), Value::integer(5));
  s.wa->orderInfo(DBOI_SCOPEBOTTOM, Value(), Value::integer(8));
  EXPECT_EQ(s.wa->orderInfo(DBOI_KEYCOUNT).asInteger(), 4);
  s.wa->goTo(7);
  EXPECT_EQ(s.wa->orderInfo(DBOI_POSITION).asInteger(), 3);
  s.wa->goTo(12);
  EXPECT_EQ(s.wa->orderInfo(DBOI_POSITION).asInteger(), 0);  // outside the scope
  EXPECT_EQ(s.wa->orderInfo(DBOI_SCOPETOPCLEAR).asInteger(), 5);  // answers the old scope
  // With the top end gone the bottom still holds, so keys 1 to 8 remain.
  EXPECT_EQ(s.wa->orderInfo(DBOI_KEYCOUNT).asInteger(), 8);
  // Sets both ends to one value, which leaves the single key 3.
  s.wa->orderInfo(DBOI_SCOPESET, Value(), Value::integer(3));
  EXPECT_EQ(walk(*s.wa), seq({3}));
  s.wa->orderInfo(DBOI_SCOPECLEAR);
  EXPECT_EQ(s.wa->orderInfo(DBOI_KEYCOUNT).asInteger(), 20);
  EXPECT_THROW(s.wa->orderInfo(DBOI_SCOPETOP, Value(), Value::string("x")), xbase::RuntimeError);
}

TEST(OrderLayer, InformationCodesDescribeTheOrder) {
  Small s;
  OrderConditions c;
  c.forExpr = "ID > 2";
  s.create("VALS", "VAL", c, true);
  WorkArea& wa = *s.wa;
  EXPECT_EQ(wa.orderInfo(DBOI_NAME).str(), "VALS");
  EXPECT_EQ(wa.orderInfo(DBOI_EXPRESSION).str(), "VAL");
  EXPECT_EQ(wa.orderInfo(DBOI_BAGNAME).str(), "VALS");
  EXPECT_EQ(wa.orderInfo(DBOI_BAGEXT).str(), ".ntx");
  EXPECT_EQ(wa.orderInfo(DBOI_KEYTYPE).str(), "N");
  // Size and decimals follow the VAL field, declared as 5 wide with 1 decimal.
  EXPECT_EQ(wa.orderInfo(DBOI_KEYSIZE).asInteger(), 5);
  EXPECT_EQ(wa.orderInfo(DBOI_KEYDEC).asInteger(), 1);
  EXPECT_TRUE(wa.orderInfo(DBOI_UNIQUE).asLogical());
  EXPECT_TRUE(wa.orderInfo(DBOI_ISCOND).asLogical());
  EXPECT_EQ(wa.orderInfo(DBOI_NUMBER, Value::string("vals")).asInteger(), 1);
  EXPECT_EQ(wa.orderInfo(DBOI_ORDERCOUNT).asInteger(), 1);
  wa.goTo(4);
  EXPECT_EQ(wa.orderInfo(DBOI_KEYVAL).asDouble(), 17.0);
  // ORDDESCEND() on the open order turns its walk, seeks and scopes around, for this
  // work area only (the file keeps its order and flag).
  std::vector<uint32_t> ascending = walk(wa);
  // Answers the setting from before the call, false, while switching the order to descending.
  EXPECT_FALSE(wa.orderInfo(DBOI_ISDESC, Value(), Value::logical(true)).asLogical());
  std::vector<uint32_t> reversed = walk(wa);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(reversed, ascending);
  EXPECT_EQ(walkBack(wa).front(), 20u);
  // In the reversed walk the top end is the higher value. VAL 10 is record 11 and VAL 8 is record
  // 13, giving 11, 12, 13.
  wa.orderInfo(DBOI_SCOPETOP, Value(), Value::numberDec(10.0, 1));
  wa.orderInfo(DBOI_SCOPEBOTTOM, Value(), Value::numberDec(8.0, 1));
  EXPECT_EQ(walk(wa), seq({11, 12, 13}));
  wa.orderInfo(DBOI_SCOPECLEAR);
  EXPECT_TRUE(wa.seek(Value::numberDec(12.0, 1), false, false));
  EXPECT_EQ(wa.recno(), 9u);
  // No VAL is 12.5, so the seek fails, and going downwards the next key is 12.0 on record 9.
  // Ascending it would have been 13.0 on record 8.
  EXPECT_FALSE(wa.seek(Value::numberDec(12.5, 1), true, false));
  EXPECT_EQ(wa.recno(), 9u);  // soft seek: the next key in the reversed walk
  wa.goTo(10);
  // The FOR condition leaves out records 1 and 2, so the reversed walk starts at 3 and record 10
  // is eighth.
  EXPECT_EQ(wa.orderInfo(DBOI_POSITION).asInteger(), 8);
  s.wa->close();
  s.wa = DbfWorkArea::open(s.dir.file("s.dbf"), "S", ntxOptions());
  s.orders = &OrderSet::attach(*s.wa);
  s.orders->addBag("VALS");
  EXPECT_FALSE(s.wa->orderInfo(DBOI_ISDESC).asLogical());
  EXPECT_EQ(walk(*s.wa), ascending);
}

TEST(OrderLayer, BadKeysAndExpressionsFailClearly) {
  Small s;
  EXPECT_THROW(s.create("X", "NOSUCHFIELD"), xbase::RuntimeError);
  EXPECT_THROW(s.create("X", "ID +"), xbase::RuntimeError);
  EXPECT_THROW(s.create("X", "{1,2}"), std::exception);
  // The three failed creates must leave the area usable: a good order can still be built and is
  // then used for the seek.
  s.create("ID", "ID");
  EXPECT_THROW(s.wa->seek(Value::string("abc"), false, false), xbase::RuntimeError);
  EXPECT_THROW(s.orders->addBag("missing.ntx"), DbError);
}

}  // namespace
}  // namespace orva::rdd::test

namespace orva::rdd::test {
namespace {

TEST(OrderLayer, AnAreaDroppedWithAChangedRecordKeepsItsKeys) {
  Small s;
  s.create("ID", "ID");
  s.wa->goTo(4);
  s.wa->putField(1, Value::integer(4000));  // not yet written
  // Drops the area without close() or a move off the record, so its destruction has to write both
  // the record and its key.
  s.wa.reset();
  s.wa = DbfWorkArea::open(s.dir.file("s.dbf"), "S", ntxOptions());
  s.orders = &OrderSet::attach(*s.wa);
  s.orders->addBag("ID");
  EXPECT_TRUE(s.wa->seek(Value::integer(4000), false, false));
  EXPECT_EQ(s.wa->recno(), 4u);
  // The old key must be gone as well; finding 4000 alone would not show that the change replaced
  // it.
  EXPECT_FALSE(s.wa->seek(Value::integer(4), false, false));
}

}  // namespace
}  // namespace orva::rdd::test
