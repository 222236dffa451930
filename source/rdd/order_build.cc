// The order list of an OrderSet: opening and closing bags, creating orders under the
// ORDCONDSET conditions, rebuilding them.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>

#include "common/ascii.h"
#include "rdd/db_error.h"
#include "rdd/key_builder.h"
#include "rdd/order_key.h"
#include "rdd/order_set.h"
#include "xbase/error.h"
#include "xbase/settings.h"

namespace orva::rdd {

namespace {

xbase::Expression compileCondition(const std::string& text) {
  return text.empty() ? xbase::Expression() : xbase::Expression::compile(text);
}

}  // namespace

BagOpenOptions OrderSet::bagOptions() const {
  BagOpenOptions o;
  o.shared = area_.table().shared();
  o.readOnly = area_.table().readOnly();
  o.codepage = &area_.table().codepage();
  o.journal = area_.table().journal();
  return o;
}

std::string OrderSet::resolveBagPath(const std::string& bag, const std::string& tag) const {
  if (bag.empty() && bagDriverFor(area_.table().driver()).multiTag()) return productionPath();
  std::filesystem::path p(bag.empty() ? tag : bag);
  if (!p.has_extension()) p += bagDriverFor(area_.table().driver()).extension();
  // A bag named without a directory lives beside its table.
  if (!p.has_parent_path()) p = std::filesystem::path(area_.table().path()).parent_path() / p;
  return p.string();
}

void OrderSet::addOrdersOf(OrderBag& bag) {
  DbfTable& t = area_.table();
  for (size_t i = 0; i < bag.tagCount(); ++i) {
    Order o;
    o.bag = &bag;
    o.tag = &bag.tag(i);
    o.key = xbase::Expression::compile(o.tag->facts().keyExpr);
    o.forCondition = compileCondition(o.tag->facts().forExpr);
    // The key type is that of the key expression's value (on the current record).
    image_.set(t.recordBuffer(), t.recNo());
    xbase::Value v = o.key.eval(&image_);
    char type = keyTypeOf(v);
    if (type == 0) throw DbError(xbase::EG_CORRUPTION, kEdbfInvalidKey, "Invalid index key expression", bag.path());
    o.tag->setKeyType(type);
    orders_.push_back(std::move(o));
  }
}

std::vector<std::pair<std::string, bool>> OrderSet::bagList() const {
  std::vector<std::pair<std::string, bool>> list;
  for (const BagEntry& e : bags_) list.emplace_back(e.bag->path(), e.production);
  return list;
}

int OrderSet::addBag(const std::string& path, bool production) {
  area_.table().requirePrimary();
  std::string full = resolveBagPath(path, "");
  for (size_t i = 0; i < orders_.size(); ++i)
    if (orders_[i].bag->path() == full) return static_cast<int>(i + 1);  // already open
  area_.table().noteStructureChange();
  BagEntry e;
  e.bag = bagDriverFor(area_.table().driver()).open(full, bagOptions());
  e.production = production || isProductionPath(full);
  OrderBag& bag = *e.bag;
  bags_.push_back(std::move(e));
  size_t first = orders_.size();
  try {
    addOrdersOf(bag);
  } catch (...) {
    orders_.resize(first);
    bags_.pop_back();
    throw;
  }
  if (focus_ == 0 && orders_.size() > first) {
    int autorder = xbase::threadSettings().autorder;
    focus_ = autorder > 0 && autorder <= static_cast<int>(orders_.size()) ? autorder : static_cast<int>(first + 1);
    area_.goTop();
  }
  return static_cast<int>(first + 1);
}

void OrderSet::closeBag(OrderBag* bag) {
  area_.table().requirePrimary();
  area_.table().noteStructureChange();
  std::string focusName = focus_ > 0 ? current().tag->facts().name : "";
  OrderBag* focusBag = focus_ > 0 ? current().bag : nullptr;
  orders_.erase(std::remove_if(orders_.begin(), orders_.end(), [&](const Order& o) { return o.bag == bag; }),
                orders_.end());
  if (focusBag == bag) focus_ = 0;
  else if (focus_ > 0) focus_ = find(xbase::Value::string(focusName));
  for (auto it = bags_.begin(); it != bags_.end(); ++it) {
    if (it->bag.get() == bag) {
      it->bag->close();
      bags_.erase(it);
      break;
    }
  }
}

void OrderSet::clear() {
  area_.table().requirePrimary();
  std::vector<OrderBag*> closing;
  for (auto& b : bags_)
    if (!b.production) closing.push_back(b.bag.get());
  for (OrderBag* b : closing) closeBag(b);
}

void OrderSet::sortKeys(const OrderTag& tag, KeyList& keys, unsigned threads) const {
  const KeyList::Compare compare = [&tag](std::string_view a, std::string_view b) { return tag.compare(a, b); };
  keys.sort(compare, tag.bytewise(), tag.facts().descending, threads);
  if (tag.facts().unique) keys.unique(compare);
}

// Every order's list sorts on a thread of its own (sorting reads only its list and the tag's
// compare); this thread loads each into its tag as soon as it is sorted, in the order of the
// orders, so that the files are written as one thread would write them.
void OrderSet::sortAndLoad(std::vector<KeyList>& keys) {
  // The threads of the build shared out among the orders' sorts.
  const unsigned threads = buildThreads();
  const unsigned perSort = std::max<unsigned>(1, threads / static_cast<unsigned>(std::max<size_t>(keys.size(), 1)));
  std::vector<std::exception_ptr> failed(keys.size());
  std::vector<std::jthread> sorters;
  auto sort = [&](size_t i) {
    try {
      sortKeys(*orders_[i].tag, keys[i], perSort);
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  if (threads > 1)
    for (size_t i = 0; i < keys.size(); ++i) sorters.emplace_back(sort, i);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (threads > 1) sorters[i].join();
    else sort(i);
    if (failed[i]) std::rethrow_exception(failed[i]);
    Order& o = orders_[i];
    o.tag->load(keys[i]);
    keys[i] = KeyList();  // its memory goes before the next order's tree is written
    o.cursor.reset();
  }
}

KeyList OrderSet::collectKeys(Order& o, const OrderConditions& c, bool partial) {
  DbfTable& t = area_.table();
  if (t.changed()) t.goTo(t.recNo());
  if (!partial) {
    const BuildOrder whole{o.tag, &o.key, &o.forCondition};
    KeyList keys = std::move(collectBuildKeys(area_, {&whole, 1}, image_).front());
    sortKeys(*o.tag, keys, buildThreads());
    return keys;
  }
  KeyList keys(o.tag->facts().keyLength);
  xbase::Expression whileCond = partial ? compileCondition(c.whileExpr) : xbase::Expression();
  uint64_t visited = 0;
  std::string key;
  // Answers false when the scope of records ends at this record.
  auto visit = [&](const uint8_t* bytes, RecNo recNo) {
    image_.set(bytes, recNo);
    if (whileCond.valid() && !whileCond.eval(&image_).asLogical()) return false;
    if (partial && c.nextCount > 0 && visited >= c.nextCount) return false;
    ++visited;
    if (keyOf(o, bytes, recNo, key)) keys.add(key, recNo);
    return true;
  };
  bool fromHere = partial && (c.rest || c.nextCount > 0 || !c.whileExpr.empty());
  if (partial && c.record > 0) {
    if (c.record <= t.recCount()) {
      t.goTo(c.record);
      visit(t.recordBuffer(), c.record);
    }
  } else if (partial && (c.useFilter || c.useCurrent)) {
    // Through the work area: its filter, SET DELETED and (USECURRENT) the order in focus.
    ScopeEnd restoreFocus([this, savedFocus = focus_] { focus_ = savedFocus; });
    if (!c.useCurrent) focus_ = 0;
    if (c.startRecord > 0) area_.goTo(c.startRecord);
    else if (!fromHere) area_.goTop();
    if (!area_.eof() && !area_.currentVisible()) area_.skip(1);
    while (!area_.eof() && visit(t.recordBuffer(), t.recNo())) area_.skip(1);
  } else {
    uint32_t start = 1;
    if (partial && c.startRecord > 0) start = c.startRecord;
    else if (fromHere) start = t.atPhantom() ? t.recCount() + 1 : t.recNo();
    uint32_t last = t.recCount();
    for (uint32_t n = start; n <= last; ++n) {
      t.goTo(n);
      if (!visit(t.recordBuffer(), n)) break;
    }
  }
  sortKeys(*o.tag, keys);
  return keys;
}

int OrderSet::create(const OrderCreateRequest& request) {
  const OrderConditions& c = request.conditions;
  DbfTable& t = area_.table();
  t.requirePrimary();
  if (request.keyExpr.empty()) throw xbase::RuntimeError(xbase::EG_ARG, 1006, "ORDCREATE");
  t.noteStructureChange();
  if (t.readOnly()) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Index create on a read-only table", t.path());
  xbase::Expression keyExpr = xbase::Expression::compile(request.keyExpr);
  xbase::Expression forExpr = compileCondition(c.forExpr);
  if (!c.whileExpr.empty()) (void)xbase::Expression::compile(c.whileExpr);
  if (t.changed()) t.goTo(t.recNo());
  image_.set(t.recordBuffer(), t.recNo());
  xbase::Value sample = keyExpr.eval(&image_);
  TagFacts facts;
  facts.keyType = keyTypeOf(sample);
  if (facts.keyType == 0 || !keySizeOf(sample, facts.keyLength, facts.keyDecimals))
    throw DbError(xbase::EG_DATATYPE, kEdbfInvalidKey, "Invalid index key type", request.keyExpr);
  if (facts.keyLength == 0 || facts.keyLength > 256)
    throw DbError(xbase::EG_CREATE, 1054, "Invalid index key length", request.keyExpr);
  std::string path = resolveBagPath(request.bag, request.tag);
  facts.name = asciiUpper(request.tag.empty() ? std::filesystem::path(path).stem().string() : request.tag).substr(0, 11);
  facts.keyExpr = request.keyExpr;
  facts.forExpr = c.forExpr;
  facts.unique = request.unique;
  facts.descending = c.descending;
  facts.custom = c.custom;
  bool partial = !c.whileExpr.empty() || c.nextCount > 0 || c.record > 0 || c.rest || c.startRecord > 0 ||
                 c.useFilter || c.useCurrent;
  facts.partial = partial && !c.useFilter;

  // Keys first: with USECURRENT the walk uses the orders still open.
  Order o;
  o.key = std::move(keyExpr);
  o.forCondition = std::move(forExpr);
  // The key form (length, compare) is the new tag's: the bag is made before the walk, so
  // that sorting uses its compare; the orders of a replaced bag go away first.
  OrderBag* bag = nullptr;
  bool created = false;  // the bag file is new: a failure below removes it
  for (auto& b : bags_)
    if (b.bag->path() == path) bag = b.bag.get();
  if (!c.additive) {
    clear();
    bag = nullptr;
    for (auto& b : bags_)
      if (b.bag->path() == path) bag = b.bag.get();
  }
  if (bag != nullptr && bag->tagCount() <= 1 && !bagDriverFor(t.driver()).multiTag()) {
    closeBag(bag);
    bag = nullptr;
  }
  if (bag == nullptr) {
    BagEntry e;
    discardStaleProductionBag(path);
    std::error_code ec;
    created = !std::filesystem::exists(path, ec);
    try {
      e.bag = bagDriverFor(t.driver()).create(path, bagOptions());
    } catch (...) {
      if (created) std::filesystem::remove(path, ec);
      throw;
    }
    created = created || e.bag->tagCount() == 0;
    e.production = isProductionPath(path);
    if (e.production && created) t.setStructuralIndexFlag(true);
    bag = e.bag.get();
    bags_.push_back(std::move(e));
  } else {
    orders_.erase(std::remove_if(orders_.begin(), orders_.end(),
                                 [&](const Order& x) { return x.bag == bag && x.tag->facts().name == facts.name; }),
                  orders_.end());
  }
  try {
    o.bag = bag;
    o.tag = &bag->addTag(facts);
    o.tag->setKeyType(facts.keyType);
    KeyList keys(facts.keyLength);
    if (!c.custom) keys = collectKeys(o, c, partial);
    o.tag->load(keys);
    bag->setTemporary(c.temporary);
    bag->flush();
    // The table's structural-index flag reaches the file with the bag it points at, so
    // that the bag opens with the table even if the process dies before a commit.
    if (isProductionPath(path)) t.writeThrough();
  } catch (...) {
    // A bag made for this order goes again (with the table's flag pointing at it); a bag
    // that held other orders keeps them.
    for (auto it = bags_.begin(); it != bags_.end(); ++it)
      if (it->bag.get() == bag && created) {
        const bool production = it->production;
        it->bag->close();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        bags_.erase(it);
        if (production) t.setStructuralIndexFlag(false);
        break;
      }
    throw;
  }
  orders_.push_back(std::move(o));
  focus_ = static_cast<int>(orders_.size());
  area_.goTop();
  return focus_;
}

void OrderSet::rebuild() {
  area_.table().requirePrimary();
  area_.table().noteStructureChange();
  // As in the reference: other users could not follow a tree replaced under them.
  if (area_.table().shared()) throw DbError(xbase::EG_SHARED, kEdbfShared, "Reindex of a shared table", area_.table().path());
  // One pass over the table gives the keys of every order.
  DbfTable& t = area_.table();
  if (t.changed()) t.goTo(t.recNo());
  std::vector<BuildOrder> build;
  for (const Order& o : orders_) build.push_back({o.tag, &o.key, &o.forCondition});
  std::vector<KeyList> keys = collectBuildKeys(area_, build, image_);
  sortAndLoad(keys);
  for (auto& b : bags_) b.bag->flush();
  area_.goTop();
}

void OrderSet::afterPackOrZap(WorkArea&) { rebuild(); }

}  // namespace orva::rdd
