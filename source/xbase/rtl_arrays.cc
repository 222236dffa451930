// Array functions: ARRAY, AADD, ASIZE, ADEL/AINS (and the HB_ forms that shrink or grow),
// ASCAN and its HB_ forms, ACOPY, ACLONE, ATAIL, AFILL, ASORT and AEVAL. Positions are 1-based;
// a start of 0 or less counts as 1 where the runtime does so.
#include <functional>

#include "xbase/error.h"
#include "xbase/operators.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

constexpr size_t kMaxArrayItems = size_t(1) << 24;  // ARRAY()/ASIZE() refuse more

// An error of an array function that has no substitute.
[[noreturn]] void hardArgError(int genCode, int subCode, std::string_view operation, Args a) {
  RuntimeError e(genCode, subCode, operation);
  if (!a.empty()) e.withArgs(std::vector<Value>(a.begin(), a.end()));
  throwError(std::move(e));
}

std::vector<Value>& itemsOf(const Value& v) { return v.arrayData()->items; }

// An optional position parameter: `fallback` when absent or not numeric.
int64_t position(const Value& v, int64_t fallback) { return v.isNumeric() ? intParam(v) : fallback; }

bool blockTrue(const Value& v) {
  if (v.isLogical()) return v.asLogical();
  if (v.isNumeric()) return v.asDouble() != 0;
  return false;
}

// Whether an element matches the value ASCAN looks for: same type and equal (strings with the
// "=" rules, or exactly), arrays, hashes and blocks by identity.
bool scanMatch(const Value& item, const Value& wanted, bool exact) {
  if (wanted.isString()) return item.isString() && compareStrings(item.str(), wanted.str(), exact) == 0;
  if (wanted.isNumeric()) return item.isNumeric() && item.asDouble() == wanted.asDouble();
  if (wanted.isDateTime()) {
    if (!item.isDateTime() || item.julian() != wanted.julian()) return false;
    return !(item.isTimestamp() && wanted.isTimestamp()) || item.millis() == wanted.millis();
  }
  if (wanted.isLogical()) return item.isLogical() && item.asLogical() == wanted.asLogical();
  if (wanted.isNil()) return item.isNil();
  return item.objectId() != nullptr && item.objectId() == wanted.objectId();
}

// ASCAN(a, value|block, start, count[, exact]) forwards or backwards; 0 when not found.
Value scan(CallContext& c, Args a, bool backwards) {
  const Value& arr = argAt(a, 0);
  if (!arr.isArray()) return Value::integer(0);
  const Value wanted = argAt(a, 1);
  const bool exact = argAt(a, 4).isLogical() && argAt(a, 4).asLogical();
  const int64_t len = static_cast<int64_t>(itemsOf(arr).size());
  int64_t start = position(argAt(a, 2), backwards ? len : 1);
  if (start == 0) start = backwards ? len : 1;
  if (start < 1 || start > len) return Value::integer(0);
  const int64_t room = backwards ? start : len - start + 1;
  int64_t count = position(argAt(a, 3), room);
  if (count > room) count = room;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t i = backwards ? start - k : start + k;
    if (i < 1 || i > static_cast<int64_t>(itemsOf(arr).size())) break;  // the block may shrink the array
    const Value item = itemsOf(arr)[static_cast<size_t>(i - 1)];
    bool hit;
    if (wanted.isBlock()) {
      const Value params[] = {item, Value::integer(i)};
      hit = blockTrue(c.evalBlock(wanted, params));
    } else {
      hit = scanMatch(item, wanted, exact);
    }
    if (hit) return Value::integer(i);
  }
  return Value::integer(0);
}

// ASORT's order without a block: values of one kind by value, different kinds as
// array < block < string < logical < date < number < others.
int kindWeight(const Value& v) {
  if (v.isArray()) return 1;
  if (v.isBlock()) return 2;
  if (v.isString()) return 3;
  if (v.isLogical()) return 4;
  if (v.isDateTime()) return 5;
  if (v.isNumeric()) return 6;
  return 7;
}

bool naturalLess(const Value& x, const Value& y) {
  if (x.isString() && y.isString()) return compareStrings(x.str(), y.str(), false) < 0;
  if (x.isInteger() && y.isInteger()) return x.asInteger() < y.asInteger();
  if (x.isNumeric() && y.isNumeric()) return x.asDouble() < y.asDouble();
  if (x.isTimestamp() && y.isTimestamp())
    return x.julian() < y.julian() || (x.julian() == y.julian() && x.millis() < y.millis());
  if (x.isDateTime() && y.isDateTime()) return x.julian() < y.julian();
  if (x.isLogical() && y.isLogical()) return x.asLogical() < y.asLogical();
  return kindWeight(x) < kindWeight(y);
}

// The runtime's merge sort (its ties and its answers to blocks that are no order depend on it):
// halves of n/2 and the rest, and an element of the right half goes first only when it is less
// than the left one.
void mergeSort(std::vector<Value>& v, size_t lo, size_t n, const std::function<bool(const Value&, const Value&)>& less,
               std::vector<Value>& tmp) {
  if (n < 2) return;
  const size_t n1 = n / 2;
  mergeSort(v, lo, n1, less, tmp);
  mergeSort(v, lo + n1, n - n1, less, tmp);
  tmp.clear();
  size_t i = lo, j = lo + n1;
  const size_t iEnd = lo + n1, jEnd = lo + n;
  while (i < iEnd && j < jEnd) tmp.push_back(less(v[j], v[i]) ? v[j++] : v[i++]);
  while (i < iEnd) tmp.push_back(v[i++]);
  while (j < jEnd) tmp.push_back(v[j++]);
  for (size_t k = 0; k < n; ++k) v[lo + k] = std::move(tmp[k]);
}

Value cloneArray(const Value& v, int depth) {
  if (!v.isArray() || depth > 256) return v;
  std::vector<Value> items;
  items.reserve(itemsOf(v).size());
  for (const Value& item : itemsOf(v)) items.push_back(cloneArray(item, depth + 1));
  return Value::array(std::move(items));
}

}  // namespace

void registerArrayFunctions(FunctionRegistry& r) {
  r.add("ARRAY", [](CallContext&, Args a) -> Value {
    // Nested arrays of NIL; the total element count is bounded.
    if (a.empty()) return Value();
    size_t total = 1;
    for (const Value& d : a) {
      if (!d.isNumeric()) return Value();
      if (intParam(d) < 0) hardArgError(EG_BOUND, 1131, "array dimension", a);
      total *= static_cast<size_t>(std::max<int64_t>(intParam(d), 1));
      if (total > kMaxArrayItems) stringOverflow("ARRAY", 1131);
    }
    std::function<Value(size_t)> build = [&](size_t level) -> Value {
      std::vector<Value> items(static_cast<size_t>(intParam(a[level])));
      if (level + 1 < a.size())
        for (Value& item : items) item = build(level + 1);
      return Value::array(std::move(items));
    };
    return build(0);
  });
  r.add("AADD", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isArray()) return c.argError(1123);
    if (a.size() < 2) hardArgError(EG_BOUND, 1187, "AADD", a);
    itemsOf(a[0]).push_back(a[1].owned());
    return a[1];
  });
  r.add("ASIZE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isArray() || !argAt(a, 1).isNumeric()) hardArgError(EG_ARG, 2023, "ASIZE", a);
    const int64_t n = std::max<int64_t>(intParam(a[1]), 0);
    if (static_cast<size_t>(n) > kMaxArrayItems) stringOverflow("ASIZE", 2023);
    itemsOf(a[0]).resize(static_cast<size_t>(n));
    return a[0];
  });
  // ADEL(a, n[, shrink]): removes item n (0 counts as 1), NIL at the end unless shrinking.
  auto del = [](Args a, bool mayShrink) -> Value {
    if (!argAt(a, 0).isArray()) return Value();
    auto& items = itemsOf(a[0]);
    int64_t n = position(argAt(a, 1), 1);
    if (n == 0) n = 1;
    if (n >= 1 && static_cast<size_t>(n) <= items.size()) {
      items.erase(items.begin() + (n - 1));
      if (!(mayShrink && argAt(a, 2).isLogical() && argAt(a, 2).asLogical())) items.emplace_back();
    }
    return a[0];
  };
  r.add("ADEL", [del](CallContext&, Args a) { return del(a, false); });
  r.add("HB_ADEL", [del](CallContext&, Args a) { return del(a, true); });
  // AINS(a, n): NIL at n (0 counts as 1), the last item drops off; HB_AINS inserts its third
  // argument and, with grow, keeps the last item (n may then be one past the end).
  auto ins = [](Args a, bool full) -> Value {
    if (!argAt(a, 0).isArray()) return Value();
    auto& items = itemsOf(a[0]);
    int64_t n = position(argAt(a, 1), 1);
    if (n == 0) n = 1;
    const bool grow = full && argAt(a, 3).isLogical() && argAt(a, 3).asLogical();
    const size_t limit = items.size() + (grow ? 1 : 0);
    if (n >= 1 && static_cast<size_t>(n) <= limit) {
      items.insert(items.begin() + (n - 1), full ? argAt(a, 2).owned() : Value());
      if (!grow) items.pop_back();
    }
    return a[0];
  };
  r.add("AINS", [ins](CallContext&, Args a) { return ins(a, false); });
  r.add("HB_AINS", [ins](CallContext&, Args a) { return ins(a, true); });
  r.add("ASCAN", [](CallContext& c, Args a) { return scan(c, a.first(std::min<size_t>(a.size(), 4)), false); });
  r.add("HB_ASCAN", [](CallContext& c, Args a) { return scan(c, a, false); });
  r.add("HB_RASCAN", [](CallContext& c, Args a) { return scan(c, a, true); });
  // ACOPY(src, dst, start, count, target): items by reference; answers dst.
  r.add("ACOPY", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isArray() || !argAt(a, 1).isArray()) return Value();
    const auto& src = itemsOf(a[0]);
    auto& dst = itemsOf(a[1]);
    int64_t start = std::max<int64_t>(position(argAt(a, 2), 1), 1);
    int64_t target = std::max<int64_t>(position(argAt(a, 4), 1), 1);
    const int64_t srcRoom = static_cast<int64_t>(src.size()) - start + 1;
    int64_t count = position(argAt(a, 3), srcRoom);
    count = std::min(count, srcRoom);
    count = std::min(count, static_cast<int64_t>(dst.size()) - target + 1);
    for (int64_t k = 0; k < count; ++k) dst[static_cast<size_t>(target - 1 + k)] = src[static_cast<size_t>(start - 1 + k)];
    return a[1];
  });
  r.add("ACLONE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isArray()) return Value();
    return cloneArray(a[0], 0);
  });
  r.add("ATAIL", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isArray() || itemsOf(a[0]).empty()) return Value();
    return itemsOf(a[0]).back();
  });
  r.add("AFILL", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isArray()) hardArgError(EG_ARG, 6004, "AFILL", a);
    auto& items = itemsOf(a[0]);
    if (a.size() < 2) return a[0];
    int64_t start = position(argAt(a, 2), 1);
    if (start < 1) start = 1;
    const int64_t room = static_cast<int64_t>(items.size()) - start + 1;
    const int64_t count = std::min(position(argAt(a, 3), room), room);
    const Value v = a[1].owned();
    for (int64_t k = 0; k < count; ++k) items[static_cast<size_t>(start - 1 + k)] = v;
    return a[0];
  });
  r.add("ASORT", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isArray()) return Value();
    auto& items = itemsOf(a[0]);
    int64_t start = position(argAt(a, 1), 1);
    if (start < 1) start = 1;
    const int64_t len = static_cast<int64_t>(items.size());
    if (start > len) return a[0];
    const int64_t room = len - start + 1;
    int64_t count = position(argAt(a, 2), room);
    if (count < 1 || count > room) count = room;
    const Value block = argAt(a, 3).isBlock() ? a[3] : Value();
    std::function<bool(const Value&, const Value&)> less = naturalLess;
    if (block.isBlock()) {
      // A block that answers neither a logical nor a number counts as "less".
      less = [&c, &block](const Value& x, const Value& y) {
        const Value params[] = {x, y};
        const Value answer = c.evalBlock(block, params);
        return (answer.isLogical() || answer.isNumeric()) ? blockTrue(answer) : true;
      };
    }
    std::vector<Value> sorted(items.begin() + (start - 1), items.begin() + (start - 1 + count));
    std::vector<Value> tmp;
    tmp.reserve(sorted.size());
    mergeSort(sorted, 0, sorted.size(), less, tmp);
    for (int64_t k = 0; k < count && start - 1 + k < static_cast<int64_t>(items.size()); ++k)
      items[static_cast<size_t>(start - 1 + k)] = std::move(sorted[static_cast<size_t>(k)]);
    return a[0];
  });
  r.add("AEVAL", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isArray() || !argAt(a, 1).isBlock()) hardArgError(EG_ARG, 2017, "AEVAL", a);
    int64_t start = position(argAt(a, 2), 1);
    if (start < 1) start = 1;
    const int64_t room = static_cast<int64_t>(itemsOf(a[0]).size()) - start + 1;
    const int64_t count = std::min(position(argAt(a, 3), room), room);
    for (int64_t k = 0; k < count; ++k) {
      const int64_t i = start + k;
      if (i > static_cast<int64_t>(itemsOf(a[0]).size())) break;
      const Value params[] = {itemsOf(a[0])[static_cast<size_t>(i - 1)], Value::integer(i)};
      c.evalBlock(a[1], params);
    }
    return a[0];
  });
}

}  // namespace orva::xbase
