/*
 * Writes every order of a table out as JSON and checks the stored keys in two ways. The dump and
 * the record check share one pattern: remember the focused order, focus each order in turn, since
 * navigation and key evaluation follow the focus, and put the focus back at the end. Both move the
 * area's record position and leave it moved. The tree check works on the tags alone and touches
 * neither focus nor position.
 */
#include "rdd/order_dump.h"

#include <filesystem>

#include "rdd/db_error.h"
#include "rdd/json_writer.h"
#include "xbase/error.h"
#include "xbase/settings.h"

namespace orva::rdd {

namespace {

// Turns the thread's deleted setting off for its lifetime. The old value comes back in the
// destructor, so an exception during the dump restores it too.
class DeletedOff {
 public:
  DeletedOff() : old_(xbase::threadSettings().deleted) { xbase::threadSettings().deleted = false; }
  ~DeletedOff() { xbase::threadSettings().deleted = old_; }

 private:
  bool old_;
};

}  // namespace

std::string dumpOrdersJson(DbfWorkArea& area, OrderSet& orders) {
  DeletedOff deletedOff;
  std::string out;
  JsonWriter w(out);
  int focus = orders.focus();
  w.beginArray();
  for (int n = 1; n <= static_cast<int>(orders.count()); ++n) {
    const TagFacts& s = orders.tag(n).facts();
    // keyCount() and the goTop()/skip() walk below answer for the focused order.
    orders.setFocus(n);
    w.beginObject();
    w.key("n").number(n);
    w.key("bag").string(std::filesystem::path(orders.bag(n).path()).filename().string());
    w.key("tag").string(s.name);
    w.key("key").string(s.keyExpr);
    w.key("for").string(s.forExpr);
    w.key("keytype").string(std::string(1, s.keyType));
    w.key("keysize").number(s.keyLength);
    w.key("keydec").number(s.keyDecimals);
    w.key("unique").boolean(s.unique);
    w.key("descending").boolean(s.descending);
    w.key("custom").boolean(s.custom);
    w.key("keycount").unsignedNumber(orders.keyCount());
    w.key("recnos").beginArray();
    for (area.goTop(); !area.eof(); area.skip(1)) w.unsignedNumber(area.recno());
    w.endArray();
    w.endObject();
  }
  w.endArray();
  orders.setFocus(focus);
  return out;
}

std::vector<std::string> checkOrderTrees(OrderSet& orders) {
  std::vector<std::string> problems;
  for (int n = 1; n <= static_cast<int>(orders.count()); ++n) {
    OrderTag& tag = orders.tag(n);
    try {
      // verify() answers the number of keys it met in the tree, which must equal the count the tag
      // keeps. Damage thrown as DbError becomes that order's line, so the orders after it are
      // still checked.
      uint64_t walked = tag.verify();
      if (walked != tag.keyCount())
        problems.push_back("order " + tag.facts().name + ": key count " + std::to_string(tag.keyCount()) +
                           ", tree holds " + std::to_string(walked));
    } catch (const DbError& e) {
      problems.push_back("order " + tag.facts().name + ": " + e.what());
    }
  }
  return problems;
}

std::vector<std::string> checkOrders(DbfWorkArea& area, OrderSet& orders) {
  std::vector<std::string> problems;
  DbfTable& table = area.table();
  uint32_t records = table.recCount();
  int focus = orders.focus();
  for (int n = 1; n <= static_cast<int>(orders.count()); ++n) {
    orders.setFocus(n);
    OrderTag& tag = orders.tag(n);
    const TagFacts& s = tag.facts();
    std::string name = "order " + s.name + ": ";
    size_t before = problems.size();
    try {
      // Walk the stored keys: in tree order, each record at most once, each key its record's.
      std::vector<uint8_t> seen(records + 1, 0);
      auto c = tag.cursor();
      std::string previous;
      bool first = true;
      uint64_t count = 0;
      // The limit is tested before each key, not before each message: one key can add up to three,
      // so an order with 19 problems may end with 22.
      for (bool ok = c->first(); ok && problems.size() < before + 20; ok = c->next(), ++count) {
        std::string key(c->key());
        uint32_t rec = c->recNo();
        if (!first) {
          int cmp = tag.compare(key, previous);
          // Equal neighbours are a problem only in a unique order.
          if (cmp < 0 || (cmp == 0 && s.unique))
            problems.push_back(name + "key of record " + std::to_string(rec) + " out of order");
        }
        first = false;
        previous = key;
        // Such a number would index outside seen and has no record to compare with, so the walk
        // goes on to the next key.
        if (rec == 0 || rec > records) {
          problems.push_back(name + "key for record " + std::to_string(rec) + ", which does not exist");
          continue;
        }
        if (seen[rec]++) problems.push_back(name + "record " + std::to_string(rec) + " has more than one key");
        area.goTo(rec);
        xbase::Value v = orders.currentKey();
        std::string expected;
        if (!tag.makeKey(v, false, expected) || expected != key)
          problems.push_back(name + "stored key of record " + std::to_string(rec) + " differs from its record");
      }
      // Every record the FOR condition admits has a key (custom and unique orders excepted).
      if (!s.custom && !s.unique) {
        xbase::Expression forCond;
        if (!s.forExpr.empty()) forCond = xbase::Expression::compile(s.forExpr);
        // A walk cut short by the limit leaves seen incomplete; the same limit then keeps this
        // loop from reporting false gaps.
        for (uint32_t r = 1; r <= records && problems.size() < before + 20; ++r) {
          if (seen[r]) continue;
          area.goTo(r);
          if (!forCond.valid() || forCond.eval(&area).asLogical())
            problems.push_back(name + "record " + std::to_string(r) + " has no key");
        }
      }
    } catch (const DbError& e) {
      problems.push_back(name + e.what());
    } catch (const xbase::RuntimeError& e) {
      problems.push_back(name + e.description);
    }
  }
  orders.setFocus(focus);
  return problems;
}

}  // namespace orva::rdd
