/*
 * Gives a work area its index orders: it opens and closes bags, answers navigation, seeks and
 * counts in the focused order, and updates keys when records are written. User directions are
 * first turned into tree directions through the order's reversed switch, and scope bounds are kept
 * in tree terms, so the cursor helpers know only the tree's top and bottom. A changed record is
 * written out by a goTo before the tree is read, so that its own keys are current. Tests of
 * visibility move the area's record, and callers that must stay in place restore it. Readers share
 * the bags but have their own cursors, focus and scopes.
 */
#include "rdd/order_set.h"

#include <algorithm>

#include "common/ascii.h"
#include "rdd/db_error.h"
#include "rdd/order_key.h"
#include "xbase/codepage.h"
#include "xbase/error.h"
#include "xbase/settings.h"

namespace orva::rdd {

namespace {

[[noreturn]] void keyTypeError(const char* operation) {
  xbase::RuntimeError e(xbase::EG_DATATYPE, 1051, operation);
  e.description = "Key or scope of the wrong type for the order";
  throw e;
}

}  // namespace

// The area owns the new layer before the production bag is opened, so the returned reference is
// good only as long as the area keeps that layer.
OrderSet& OrderSet::attach(DbfWorkArea& area) {
  auto layer = std::make_unique<OrderSet>(area);
  OrderSet& ref = *layer;
  area.setOrderLayer(std::move(layer));
  ref.openProductionBag();
  return ref;
}

// image_ lets key and FOR expressions run on record bytes handed in, such as a record's state
// before a write, and not only on the area's current record.
OrderSet::OrderSet(DbfWorkArea& area) : area_(area), image_(area) {}

// Bags and tags are shared with the original, while expressions are compiled again and cursors
// start out empty. Scopes, focus and direction are a snapshot: later changes in the original do
// not reach the reader.
std::unique_ptr<OrderSet> OrderSet::openReader(DbfWorkArea& readerArea) const {
  auto reader = std::make_unique<OrderSet>(readerArea);
  reader->reader_ = true;
  reader->bags_ = bags_;
  reader->focus_ = focus_;
  for (const Order& o : orders_) {
    Order copy;
    copy.bag = o.bag;
    copy.tag = o.tag;
    copy.key = xbase::Expression::compile(o.key.text());
    if (o.forCondition.valid()) copy.forCondition = xbase::Expression::compile(o.forCondition.text());
    copy.top = o.top;
    copy.bottom = o.bottom;
    copy.topValue = o.topValue;
    copy.bottomValue = o.bottomValue;
    copy.reversed = o.reversed;
    reader->orders_.push_back(std::move(copy));
  }
  return reader;
}

// Each cursor is created again from its tag the next time a method needs one.
void OrderSet::forgetPositions() {
  for (Order& o : orders_) o.cursor.reset();
}

// After close() the bag list is empty, so no bag is closed a second time.
OrderSet::~OrderSet() {
  if (reader_) return;  // the bags are the table's own area's to close
  for (auto& b : bags_) {
    try {
      b.bag->close();
    } catch (const DbError&) {
      // Dropped in the destructor; close() reports errors.
    }
  }
}

// Anything outside 1 to the number of orders means no order: with three orders, 4 gives focus 0.
void OrderSet::setFocus(int order) {
  focus_ = (order >= 1 && order <= static_cast<int>(orders_.size())) ? order : 0;
}

// Takes an order number or a tag name. Trailing blanks and letter case are ignored in a name, and
// if tags in several bags share it, the first one wins. 0 means not found.
int OrderSet::find(const xbase::Value& v) const {
  area_.table().requireCurrent();
  if (v.isNumeric()) {
    int64_t n = v.asInteger();
    return n >= 1 && n <= static_cast<int64_t>(orders_.size()) ? static_cast<int>(n) : 0;
  }
  if (!v.isString()) return 0;
  std::string name(v.str());
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (size_t i = 0; i < orders_.size(); ++i)
    if (asciiEqualsIgnoreCase(orders_[i].tag->facts().name, name)) return static_cast<int>(i + 1);
  return 0;
}

// ---- keys -------------------------------------------------------------------------------------

bool OrderSet::keyOf(Order& o, const uint8_t* record, RecNo recNo, std::string& key) {
  // The image must be set before either expression is evaluated. A false answer from this method
  // means that the FOR condition leaves the record out; a key of the wrong type throws instead.
  image_.set(record, recNo);
  if (o.forCondition.valid()) {
    xbase::Value ok = o.forCondition.eval(&image_);
    if (!ok.asLogical()) return false;
  }
  xbase::Value v;
  o.key.evalInto(&image_, v);
  // Expressions yield text in the active codepage, while keys are stored in the table's, so text
  // is translated before the key is built.
  const xbase::Codepage& tableCp = area_.table().codepage();
  if (v.isString() && &tableCp != &xbase::activeCodepage())
    v = xbase::Value::string(xbase::translate(v.str(), xbase::activeCodepage(), tableCp));
  if (!o.tag->makeKey(v, false, key)) keyTypeError("INDEX");
  return true;
}

// A wrong type is answered with false, where keyOf throws: callers name their own operation in the
// error, or decline quietly as collectRange does.
bool OrderSet::probeOf(const Order& o, const xbase::Value& value, std::string& probe) const {
  // Keys are stored in the table's codepage; the program's values are in the active one.
  const xbase::Codepage& tableCp = area_.table().codepage();
  if (value.isString() && &tableCp != &xbase::activeCodepage())
    return o.tag->makeKey(xbase::Value::string(xbase::translate(value.str(), xbase::activeCodepage(), tableCp)), true,
                          probe);
  return o.tag->makeKey(value, true, probe);
}

// The FOR condition applies here too, so false also comes back for a current record that the order
// does not admit.
bool OrderSet::keyOfCurrent(Order& o, std::string& key) {
  DbfTable& t = area_.table();
  return keyOf(o, t.recordBuffer(), t.recNo(), key);
}

// A bound that is not set excludes nothing, and a key equal to a bound is inside the scope. The
// same holds for afterBottom.
bool OrderSet::beforeTop(const Order& o, std::string_view key) const {
  return o.top && o.tag->compare(key, *o.top) < 0;
}

bool OrderSet::afterBottom(const Order& o, std::string_view key) const {
  return o.bottom && o.tag->compare(key, *o.bottom) > 0;
}

bool OrderSet::inScope(const Order& o, std::string_view key) const { return !beforeTop(o, key) && !afterBottom(o, key); }

// The seek stops at the first key at or after the top bound. If that key already lies past the
// bottom bound, the scope is empty and the answer is false.
bool OrderSet::cursorToTop(Order& o) {
  if (!o.cursor) o.cursor = o.tag->cursor();
  bool ok = o.top ? o.cursor->seek(*o.top, false) : o.cursor->first();
  return ok && !afterBottom(o, o.cursor->key());
}

// Mirror of cursorToTop: the seek with true stops at the last key not above the bottom bound, and
// that key may still lie before the top.
bool OrderSet::cursorToBottom(Order& o) {
  if (!o.cursor) o.cursor = o.tag->cursor();
  bool ok;
  if (o.bottom) {
    ok = o.cursor->seek(*o.bottom, true);
  } else {
    ok = o.cursor->last();
  }
  return ok && !beforeTop(o, o.cursor->key());
}

// Puts the cursor on the key of recNo and may move the table to that record, since the key is
// computed from its buffer. False means the record has no key here: the number is out of range,
// the FOR condition excludes it, or the tree does not hold it.
bool OrderSet::locate(Order& o, RecNo recNo) {
  DbfTable& t = area_.table();
  if (t.changed() && t.recNo() == recNo) t.goTo(recNo);  // its keys go to the index first
  if (!o.cursor) o.cursor = o.tag->cursor();
  // In a plain walk the cursor already stands on the record, so no key is evaluated and no search
  // is made.
  if (o.cursor->valid() && o.cursor->recNo() == recNo) return true;
  if (recNo == 0 || recNo > t.recCount()) return false;
  if (t.recNo() != recNo) t.goTo(recNo);
  std::string key;
  if (!keyOfCurrent(o, key)) return false;
  return o.cursor->find(key, recNo);
}

// Without SET DELETED and without a filter the record is not even read. Otherwise the area moves
// to it and stays there.
bool OrderSet::visibleRecord(RecNo recNo) {
  if (!xbase::threadSettings().deleted && !area_.hasFilter()) return true;
  area_.goTo(recNo);
  return area_.currentVisible();
}

void OrderSet::restorePosition(RecNo recNo) { area_.goTo(recNo); }

// ---- navigation -------------------------------------------------------------------------------

RecNo OrderSet::edgeRecord(bool first) {
  Order& o = current();
  bool ok = false;
  {
    auto reading = readScope(*o.tag);
    // The first record of a reversed order is the last key in the tree, so the two flags pick the
    // end: first and reversed goes to the bottom.
    ok = first != o.reversed ? cursorToTop(o) : cursorToBottom(o);
  }
  return ok ? o.cursor->recNo() : 0;
}

RecNo OrderSet::firstRecord(WorkArea&) { return edgeRecord(true); }

RecNo OrderSet::lastRecord(WorkArea&) { return edgeRecord(false); }

RecNo OrderSet::nextRecord(WorkArea&, RecNo recNo, bool walkForward) {
  Order& o = current();
  // Walking forward in a reversed order means going backwards in the tree.
  const bool forward = walkForward != o.reversed;  // in tree order
  uint32_t result = 0;
  {
    auto reading = readScope(*o.tag);
    bool ok;
    if (locate(o, recNo)) {
      ok = forward ? o.cursor->next() : o.cursor->prev();
    } else {
      // A record without a key here (FOR condition, custom order): continue from where its
      // key would be.
      std::string key;
      DbfTable& t = area_.table();
      bool haveKey = recNo >= 1 && recNo <= t.recCount();
      if (haveKey) {
        if (t.recNo() != recNo) t.goTo(recNo);
        // The key is evaluated directly and not through keyOf, which would refuse the record for
        // the very FOR condition that may have kept it out of the order.
        image_.set(t.recordBuffer(), recNo);
        xbase::Value v;
        o.key.evalInto(&image_, v);
        haveKey = o.tag->makeKey(v, false, key);
      }
      // The seek lands on the first key at or after the missing one. With keys A and C and a
      // record that would be B, it lands on C: that is the next key going forward, and one step
      // back gives A. When no key follows, going forward ends and going back starts from the last
      // key.
      if (!haveKey) ok = forward ? false : o.cursor->last();
      else if (o.cursor->seek(key, false)) ok = forward ? true : o.cursor->prev();
      else ok = forward ? false : o.cursor->last();
    }
    if (ok) {
      // The step may land outside the scope when the walk began outside it. Coming from before the
      // top it jumps to the first key in scope, coming from after the bottom to the last one;
      // leaving by the far side ends the walk.
      std::string_view key = o.cursor->key();
      if (forward && beforeTop(o, key)) ok = cursorToTop(o);
      else if (!forward && afterBottom(o, key)) ok = cursorToBottom(o);
      else ok = forward ? !afterBottom(o, key) : !beforeTop(o, key);
    }
    result = ok ? o.cursor->recNo() : 0;
  }
  return result;
}

OrderLayer::SeekResult OrderSet::seek(WorkArea&, const xbase::Value& value, bool softSeek, bool lastWanted) {
  Order& o = current();
  // In a reversed order the first key met walking is the last one in the tree.
  const bool findLast = lastWanted != o.reversed;
  std::string probe;
  if (!probeOf(o, value, probe)) keyTypeError("DBSEEK");
  DbfTable& t = area_.table();
  // Writing the pending change first lets the seek find the current record under its new key.
  if (t.changed()) t.goTo(t.recNo());
  SeekResult r;
  {
    auto reading = readScope(*o.tag);
    if (!o.cursor) o.cursor = o.tag->cursor();
    bool ok = o.cursor->seek(probe, findLast);
    bool found = ok && o.tag->compare(o.cursor->key(), probe) == 0;
    // A landing past the bottom bound finds nothing, even for a soft seek. One before the top
    // moves up to the first key in scope for a soft seek, but never counts as found.
    if (ok && afterBottom(o, o.cursor->key())) ok = found = false;
    if (ok && beforeTop(o, o.cursor->key())) {
      found = false;
      ok = softSeek && cursorToTop(o);
    }
    if (ok && !found && !softSeek) ok = false;
    if (ok) {
      // A hidden record (SET DELETED, filter): the next visible one in the seek's direction
      // (find-last seeks backwards), found only while it still has the key sought.
      bool backwards = findLast;
      while (ok && !visibleRecord(o.cursor->recNo())) {
        ok = backwards ? o.cursor->prev() : o.cursor->next();
        if (ok) ok = inScope(o, o.cursor->key());
      }
      // If records 5 and 8 share the key sought and 5 is hidden, the loop reaches 8 and the key is
      // still found. Without 8 it stops on another key: a soft seek accepts that, an exact one
      // fails.
      if (ok && found) found = o.tag->compare(o.cursor->key(), probe) == 0;
      if (ok && !found && !softSeek) ok = false;
    }
    if (ok) r = SeekResult{o.cursor->recNo(), found};
  }
  return r;
}

// ---- keeping keys current ----------------------------------------------------------------------

void OrderSet::recordWritten(WorkArea&, RecNo recNo, const uint8_t* before, const uint8_t* after) {
  std::string oldKey, newKey;
  // All orders are updated, not only the focused one. Custom orders are passed over because their
  // keys change only through keyAdd and keyDelete.
  for (Order& o : orders_) {
    if (o.tag->facts().custom) continue;
    // before is null when the record had no earlier state, and then there is no key to take out. A
    // record that starts to meet the FOR condition has only a new key, and one that stops meeting
    // it only an old one.
    bool hadOld = before != nullptr && keyOf(o, before, recNo, oldKey);
    bool hasNew = keyOf(o, after, recNo, newKey);
    // An unchanged key leaves the tree alone, so editing a field outside the key costs no index
    // write.
    if (hadOld && hasNew && oldKey == newKey) continue;
    if (!hadOld && !hasNew) continue;
    {
      auto writing = writeScope(*o.tag);
      if (hadOld) o.tag->remove(oldKey, recNo);
      if (hasNew) o.tag->insert(newKey, recNo);
    }
  }
}

// ---- scopes, counting, positions ---------------------------------------------------------------

void OrderSet::setScope(bool userTop, const xbase::Value& value) {
  Order& o = current();
  // In a reversed order the user's top bound is the highest key in the tree, so it goes into the
  // bottom slot.
  const bool top = userTop != o.reversed;
  // Each bound is kept twice: as probe bytes for comparing with keys, and as the user's value for
  // scope() to give back. A value of the wrong type throws before either one changes.
  std::optional<std::string>& slot = top ? o.top : o.bottom;
  xbase::Value& kept = top ? o.topValue : o.bottomValue;
  if (value.isNil()) {
    slot.reset();
    kept = xbase::Value();
    return;
  }
  std::string probe;
  if (!probeOf(o, value, probe)) keyTypeError("ORDSCOPE");
  slot = std::move(probe);
  kept = value;
}

// Needs a focused order: with focus 0 the checked access throws.
xbase::Value OrderSet::scope(bool userTop) const {
  const Order& o = orders_.at(static_cast<size_t>(focus_ - 1));
  return userTop != o.reversed ? o.topValue : o.bottomValue;
}

// Gives the scope as ranks from lo up to but not including hi, counted from 0 in tree order. If 3
// keys precede the first key in scope and 7 precede the last, lo is 3, hi is 8 and the scope holds
// 5 keys.
void OrderSet::scopeRanks(Order& o, uint64_t& lo, uint64_t& hi) {
  uint64_t total = o.tag->keyCount();
  auto c = o.tag->cursor();
  lo = 0;
  hi = total;
  if (o.top) lo = c->seek(*o.top, false) ? o.tag->keysBefore(*c) : total;
  if (o.bottom) hi = c->seek(*o.bottom, true) ? o.tag->keysBefore(*c) + 1 : 0;
  // A top bound above the bottom bound can give lo 2 and hi 1. Making them equal yields an empty
  // scope; otherwise the unsigned hi - lo would wrap to a huge count.
  if (hi < lo) hi = lo;
}

uint64_t OrderSet::keyCount(bool raw) {
  Order& o = current();
  // raw leaves out the filter and deleted tests but not the scope, which limits both kinds of
  // count.
  bool filtered = !raw && (area_.hasFilter() || (xbase::threadSettings().deleted &&
                                                  bagDriverFor(area_.table().driver()).countSkipsDeleted()));
  if (!o.top && !o.bottom && !filtered) return o.tag->keyCount();
  DbfTable& t = area_.table();
  if (t.changed()) t.goTo(t.recNo());
  // Position 0 stands for the phantom record, so the restore below leads back there as well.
  uint32_t here = t.atPhantom() ? 0 : t.recNo();
  uint64_t n = 0;
  {
    auto reading = readScope(*o.tag);
    if (!filtered) {
      uint64_t lo, hi;
      scopeRanks(o, lo, hi);
      n = hi - lo;
    } else {
      // A filtered count has to read each record in scope. It uses a cursor of its own, so the
      // order's cursor keeps its place.
      auto walker = o.tag->cursor();
      bool ok = o.top ? walker->seek(*o.top, false) : walker->first();
      for (; ok && !afterBottom(o, walker->key()); ok = walker->next())
        if (visibleRecord(walker->recNo())) ++n;
    }
  }
  if (filtered) restorePosition(here);
  return n;
}

// Positions count from 1 in walking order. 0 means none: the phantom record, a record without a
// key here, or one outside the scope or filter.
uint64_t OrderSet::keyPosition(bool raw) {
  Order& o = current();
  DbfTable& t = area_.table();
  if (t.atPhantom()) return 0;
  uint32_t here = t.recNo();
  bool filtered = !raw && area_.hasFilter();
  uint64_t n = 0;
  {
    auto reading = readScope(*o.tag);
    if (locate(o, here) && inScope(o, o.cursor->key()) && (!filtered || area_.currentVisible())) {
      if (!filtered) {
        uint64_t lo, hi, k = o.tag->keysBefore(*o.cursor);
        scopeRanks(o, lo, hi);
        // With lo 3, hi 8 and the current key at rank 4, the position is 4 - 3 + 1 = 2, or 8 - 4 =
        // 4 when the order is walked from the other end.
        n = o.reversed ? hi - k : k - lo + 1;
      } else {
        auto walker = o.tag->cursor();
        std::string key(o.cursor->key());
        walker->find(key, here);
        // The current record counts as one, and the walker goes back from it to where the walk
        // starts, which in a reversed order is the tree's bottom.
        n = 1;
        if (o.reversed) {
          while (walker->next() && !afterBottom(o, walker->key()))
            if (visibleRecord(walker->recNo())) ++n;
        } else {
          while (walker->prev() && !beforeTop(o, walker->key()))
            if (visibleRecord(walker->recNo())) ++n;
        }
      }
    }
  }
  if (filtered) restorePosition(here);
  return n;
}

bool OrderSet::goToPosition(uint64_t position, bool raw) {
  Order& o = current();
  DbfTable& t = area_.table();
  if (t.changed()) t.goTo(t.recNo());
  bool filtered = !raw && area_.hasFilter();
  uint32_t target = 0;
  {
    auto reading = readScope(*o.tag);
    if (!o.cursor) o.cursor = o.tag->cursor();
    if (position == 0) {
      // no such position
    } else if (!filtered) {
      uint64_t lo, hi;
      scopeRanks(o, lo, hi);
      // The inverse of keyPosition: with lo 3 and hi 8, position 2 is rank 3 + 2 - 1 = 4, or 8 - 2
      // = 6 reversed. The test against hi - lo comes first so that the rank cannot leave the
      // scope.
      if (position <= hi - lo && o.tag->goToRank(*o.cursor, o.reversed ? hi - position : lo + position - 1))
        target = o.cursor->recNo();
    } else {
      uint64_t n = 0;
      auto step = [&] { return o.reversed ? o.cursor->prev() && !beforeTop(o, o.cursor->key())
                                          : o.cursor->next() && !afterBottom(o, o.cursor->key()); };
      // Ranks cannot tell which records a filter hides, so visible ones are counted one by one
      // from the start of the walk.
      for (bool ok = o.reversed ? cursorToBottom(o) : cursorToTop(o); ok; ok = step()) {
        if (!visibleRecord(o.cursor->recNo())) continue;
        if (++n == position) {
          target = o.cursor->recNo();
          break;
        }
      }
    }
  }
  // When no record has that position, the target is still 0 and the area goes to the phantom
  // record.
  area_.goTo(target);
  return target != 0;
}

// Moves to the nearest record with a different key. Going back from B over the keys A A B B stops
// on the second A, the first one met, not on the start of its group. A direction of 0 counts as
// forward.
bool OrderSet::skipUnique(int direction) {
  Order& o = current();
  DbfTable& t = area_.table();
  if (t.changed()) t.goTo(t.recNo());
  const bool walkForward = direction >= 0;
  const bool forward = walkForward != o.reversed;  // in tree order
  if (t.atPhantom()) {
    if (!walkForward) area_.goBottom();
    return true;
  }
  uint32_t here = t.recNo();
  uint32_t target = 0;
  bool located;
  {
    auto reading = readScope(*o.tag);
    located = locate(o, here);
    if (located) {
      // The key is copied because the cursor moves on while it is still being compared.
      std::string key(o.cursor->key());
      bool ok;
      do {
        ok = forward ? o.cursor->next() : o.cursor->prev();
      } while (ok && o.tag->compare(o.cursor->key(), key) == 0);
      if (ok && inScope(o, o.cursor->key())) target = o.cursor->recNo();
    }
  }
  // A record without a key in this order has no group of equal keys to leave, so this becomes an
  // ordinary skip.
  if (!located) {
    area_.skip(walkForward ? 1 : -1);
    return true;
  }
  if (target == 0) {
    if (walkForward) {
      area_.goTo(0);
    } else {
      area_.goTop();
      area_.skip(-1);  // stays on the first record, at BOF
    }
    return true;
  }
  area_.goTo(target);
  // The tree step ignores SET DELETED and the filter, so a hidden target is left by skipping on in
  // the same direction.
  if (!area_.currentVisible()) area_.skip(walkForward ? 1 : -1);
  return true;
}

// Adds a key for the current record to a custom order; Nil stands for the record's own key, which
// the FOR condition can still refuse. Other orders and the phantom record answer false.
bool OrderSet::keyAdd(const xbase::Value& value) {
  Order& o = current();
  DbfTable& t = area_.table();
  t.requirePrimary();
  if (!o.tag->facts().custom || t.atPhantom()) return false;
  std::string key;
  if (value.isNil()) {
    if (!keyOfCurrent(o, key)) return false;
  } else if (!o.tag->makeKey(value, false, key)) {
    keyTypeError("ORDKEYADD");
  }
  bool added = false;
  {
    auto writing = writeScope(*o.tag);
    auto c = o.tag->cursor();
    // The same key for the same record is not added twice. The search and the insert share one
    // write scope.
    if (!c->find(key, t.recNo())) added = o.tag->insert(key, t.recNo());
  }
  if (added) t.noteKeysChanged();
  return added;
}

bool OrderSet::keyDelete(const xbase::Value& value) {
  Order& o = current();
  DbfTable& t = area_.table();
  t.requirePrimary();
  if (!o.tag->facts().custom || t.atPhantom()) return false;
  std::string key;
  if (value.isNil()) {
    // The key is evaluated without the FOR condition, so a record that no longer meets it can
    // still lose its key.
    image_.set(t.recordBuffer(), t.recNo());
    xbase::Value v;
    o.key.evalInto(&image_, v);
    if (!o.tag->makeKey(v, false, key)) keyTypeError("ORDKEYDEL");
  } else if (!o.tag->makeKey(value, false, key)) {
    keyTypeError("ORDKEYDEL");
  }
  const bool removed = o.tag->remove(key, t.recNo());
  if (removed) t.noteKeysChanged();
  return removed;
}

// Adds to out the records whose keys lie between low and high, both included; Nil leaves that side
// open. It walks in tree order with its own cursor and ignores the order's scope, direction and
// filter. False means a bound of the wrong type, and out is then untouched.
bool OrderSet::collectRange(int order, const xbase::Value& low, const xbase::Value& high, RecordSet& out) {
  Order& o = usable(order);
  std::string lowProbe, highProbe;
  if ((!low.isNil() && !probeOf(o, low, lowProbe)) || (!high.isNil() && !probeOf(o, high, highProbe))) return false;
  DbfTable& t = area_.table();
  if (t.changed()) t.goTo(t.recNo());  // pending keys reach the order first
  // The read is opened by hand here, so the catch below must end it before passing the exception
  // on.
  o.tag->beginRead();
  try {
    auto c = o.tag->cursor();
    for (bool ok = low.isNil() ? c->first() : c->seek(lowProbe, false); ok; ok = c->next()) {
      if (!high.isNil() && o.tag->compare(c->key(), highProbe) > 0) break;
      out.add(c->recNo());
    }
  } catch (...) {
    o.tag->endRead();
    throw;
  }
  o.tag->endRead();
  return true;
}

// Works for records the order does not hold as well, since the FOR condition is not asked. The
// value goes through the key bytes and back, so it has the form of a stored key, such as text cut
// to the key length. The phantom record gives Nil.
xbase::Value OrderSet::currentKey() {
  Order& o = current();
  DbfTable& t = area_.table();
  if (t.atPhantom()) return xbase::Value();
  std::string key;
  image_.set(t.recordBuffer(), t.recNo());
  xbase::Value v;
  o.key.evalInto(&image_, v);
  if (!o.tag->makeKey(v, false, key)) return xbase::Value();
  return o.tag->keyValue(key);
}

// ---- order information ----------------------------------------------------------------------------

xbase::Value OrderSet::orderInfo(WorkArea&, int code, const xbase::Value& order, const xbase::Value& newValue,
                                 bool& handled) {
  using xbase::Value;
  area_.table().requireCurrent();
  handled = true;
  // These counts concern the whole list and are answered before an order is looked up, so they
  // work with no order in focus.
  switch (code) {
    case DBOI_ORDERCOUNT: return Value::integer(static_cast<int64_t>(orders_.size()));
    case DBOI_BAGCOUNT: return Value::integer(static_cast<int64_t>(bags_.size()));
    default: break;
  }
  // Nil means the focused order. DBOI_NUMBER answers 0 for an unknown order, while the other codes
  // report it as not handled.
  int n = order.isNil() ? focus_ : find(order);
  if (code == DBOI_NUMBER) return Value::integer(n);
  if (n == 0) {
    handled = false;
    return Value();
  }
  // Codes that act on "the order" work on n with the focus moved there for the call.
  struct FocusSwap {
    int& focus;
    int saved;
    ~FocusSwap() { focus = saved; }
  } swap{focus_, focus_};
  // From here on each return, and an exception too, puts the caller's focus back through swap's
  // destructor.
  focus_ = n;
  Order& o = current();
  const TagFacts& s = o.tag->facts();
  switch (code) {
    case DBOI_CONDITION: return Value::string(s.forExpr);
    case DBOI_EXPRESSION: return Value::string(s.keyExpr);
    case DBOI_NAME: return Value::string(s.name);
    case DBOI_BAGNAME: return Value::string(o.bag->name());
    case DBOI_BAGEXT: return Value::string(bagDriverFor(area_.table().driver()).extension());
    case DBOI_FULLPATH: return Value::string(o.bag->path());
    case DBOI_ISCOND: return Value::logical(!s.forExpr.empty());
    case DBOI_ISDESC: {
      // The effective direction is the tag's own flag combined with the switch. Asking a
      // descending tag for false sets reversed, because false differs from true; asking for true
      // clears it.
      bool old = s.descending != o.reversed;
      if (newValue.isLogical()) {
        area_.table().requirePrimary();
        const bool reversed = newValue.asLogical() != s.descending;
        // Readers take the switch when they are made: the ones made before go stale.
        if (reversed != o.reversed) area_.table().noteStructureChange();
        o.reversed = reversed;
      }
      return Value::logical(old);
    }
    case DBOI_UNIQUE:
    case DBOI_CUSTOM: {
      bool old = code == DBOI_UNIQUE ? s.unique : s.custom;
      if (newValue.isLogical()) area_.table().requirePrimary();
      // setFlags takes all the flags at once, so the ones not being changed are passed with their
      // present values.
      if (newValue.isLogical())
        o.tag->setFlags(s.descending, code == DBOI_UNIQUE ? newValue.asLogical() : s.unique,
                        code == DBOI_CUSTOM ? newValue.asLogical() : s.custom);
      return Value::logical(old);
    }
    case DBOI_KEYTYPE: return Value::string(std::string(1, s.keyType));
    case DBOI_KEYSIZE: return Value::integer(s.keyLength);
    case DBOI_KEYDEC: return Value::integer(s.keyDecimals);
    case DBOI_KEYCOUNT: return Value::integer(static_cast<int64_t>(keyCount(false)));
    case DBOI_KEYCOUNTRAW: return Value::integer(static_cast<int64_t>(keyCount(true)));
    case DBOI_POSITION:
    case DBOI_KEYNORAW:
      // A number moves to that position and answers whether it exists; negative ones become 0,
      // which no record has. Without a number the current position is answered.
      if (newValue.isNumeric())
        return Value::logical(goToPosition(static_cast<uint64_t>(std::max<int64_t>(0, newValue.asInteger())),
                                           code == DBOI_KEYNORAW));
      return Value::integer(static_cast<int64_t>(keyPosition(code == DBOI_KEYNORAW)));
    case DBOI_RECNO: return Value::integer(area_.table().atPhantom() ? 0 : area_.table().recNo());
    case DBOI_KEYVAL: return currentKey();
    case DBOI_KEYADD: return Value::logical(keyAdd(newValue));
    case DBOI_KEYDELETE: return Value::logical(keyDelete(newValue));
    case DBOI_SCOPETOP:
    case DBOI_SCOPEBOTTOM: {
      // The old bound is read before it is replaced. Nil here only asks for it; clearing has its
      // own codes.
      Value old = scope(code == DBOI_SCOPETOP);
      if (!newValue.isNil()) setScope(code == DBOI_SCOPETOP, newValue);
      return old;
    }
    case DBOI_SCOPETOPCLEAR:
    case DBOI_SCOPEBOTTOMCLEAR: {
      Value old = scope(code == DBOI_SCOPETOPCLEAR);
      setScope(code == DBOI_SCOPETOPCLEAR, Value());
      return old;
    }
    case DBOI_SCOPESET:
      // Both bounds get the same value, which narrows the scope to the keys matching it; Nil
      // clears both.
      setScope(true, newValue);
      setScope(false, newValue);
      return Value();
    case DBOI_SCOPECLEAR:
      setScope(true, Value());
      setScope(false, Value());
      return Value();
    case DBOI_SKIPUNIQUE:
      return Value::logical(skipUnique(newValue.isNumeric() && newValue.asInteger() < 0 ? -1 : 1));
    case DBOI_ISMULTITAG:
      return Value::logical(bagDriverFor(area_.table().driver()).multiTag() || o.bag->tagCount() > 1);
    case DBOI_SHARED: return Value::logical(area_.table().shared());
    case DBOI_ISREADONLY: return Value::logical(area_.table().readOnly());
    default: handled = false; return Value();
  }
}

// A reader writes nothing: the bags' pending changes are the table's own area's.
void OrderSet::sync(WorkArea&) {
  if (reader_) return;
  for (auto& b : bags_) b.bag->sync();
}

void OrderSet::flush(WorkArea&) {
  if (reader_) return;
  for (auto& b : bags_) b.bag->flush();
}

void OrderSet::close(WorkArea&) {
  // Orders hold tags and cursors that belong to the bags, so they are dropped before the bags
  // close. A reader only lets go of its share and leaves closing to the table's own area.
  orders_.clear();
  focus_ = 0;
  if (reader_) {
    bags_.clear();
    return;
  }
  for (auto& b : bags_) b.bag->close();
  bags_.clear();
}

}  // namespace orva::rdd
