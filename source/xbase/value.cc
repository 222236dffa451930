/*
 * Builds, reads, compares and changes tagged values, whose strings are either borrowed views or
 * reference-counted buffers, and runs the hash container made of such values. Buffers start with
 * one reference and go back to a per-thread pool when freed. Views are copied into buffers before
 * the array constructor or a hash stores them, and bytes are written in place only while a buffer
 * has a single reference. A hash keeps its pairs in one vector, in insertion or key order, beside
 * a lazily built index of hashes and positions that must be dropped whenever either goes stale.
 * Containers that refer to each other are emptied by an explicit walk.
 */
#include "xbase/value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "xbase/date.h"
#include "xbase/numeric.h"
#include "xbase/settings.h"

namespace orva::xbase {

// ---- string buffer pool ---------------------------------------------------------------------
//
// Buffers of up to 1024 bytes come in five size classes and are kept on a per-thread free list
// when released, so steady-state evaluation does not call malloc. A buffer released on another
// thread than the one that allocated it simply joins that thread's list.
namespace {

constexpr uint32_t kClassCaps[] = {32, 64, 128, 256, 1024};
constexpr int kClasses = 5;
// Caps what a thread can hoard: 64 buffers in each of the five classes is at most 96256 payload
// bytes, plus headers.
constexpr int kKeepPerClass = 64;

// Picks the smallest class that fits, so 33 bytes go to the 64-byte class; -1 means larger than
// 1024 bytes, which bypasses the pool.
int classOf(size_t cap) {
  for (int i = 0; i < kClasses; ++i)
    if (cap <= kClassCaps[i]) return i;
  return -1;
}

// Each list is linked through the first bytes of the free buffers' own data area, so it needs no
// extra memory. The destructor returns what is still listed when the thread ends.
struct Pool {
  StrRep* heads[kClasses] = {};
  int counts[kClasses] = {};
  ~Pool() {
    for (int i = 0; i < kClasses; ++i) {
      StrRep* p = heads[i];
      while (p) {
        StrRep* next = *reinterpret_cast<StrRep**>(p->data());
        ::operator delete(p);
        p = next;
      }
    }
  }
};

Pool& pool() {
  thread_local Pool p;
  return p;
}

}  // namespace

// Returns a buffer with one reference and unset contents. The capacity is rounded up to its class,
// so a request for 10 bytes yields cap 32, and later growth up to 32 bytes needs no new buffer.
StrRep* StrRep::allocate(size_t capacity) {
  // The data area must have room for the free-list link that free() writes there.
  if (capacity < sizeof(void*)) capacity = sizeof(void*);
  const int cls = classOf(capacity);
  StrRep* rep = nullptr;
  if (cls >= 0) {
    Pool& p = pool();
    capacity = kClassCaps[cls];
    if (p.heads[cls]) {
      rep = p.heads[cls];
      p.heads[cls] = *reinterpret_cast<StrRep**>(rep->data());
      --p.counts[cls];
    }
  }
  if (!rep) {
    if (capacity > 0xFFFFFFF0u) throw std::bad_alloc();
    void* mem = ::operator new(sizeof(StrRep) + capacity);
    rep = static_cast<StrRep*>(mem);
  }
  // A recycled buffer still carries its old count, so the count is started afresh for both
  // sources.
  new (&rep->refs) std::atomic<uint32_t>(1);
  rep->cap = static_cast<uint32_t>(capacity);
  return rep;
}

void StrRep::free(StrRep* rep) noexcept {
  const int cls = classOf(rep->cap);
  // Only exact class capacities may join a list, because allocate() hands out a listed buffer as
  // having the full class size.
  if (cls >= 0 && rep->cap == kClassCaps[cls]) {
    Pool& p = pool();
    if (p.counts[cls] < kKeepPerClass) {
      *reinterpret_cast<StrRep**>(rep->data()) = p.heads[cls];
      p.heads[cls] = rep;
      ++p.counts[cls];
      return;
    }
  }
  ::operator delete(rep);
}

// ---- construction -----------------------------------------------------------------------------

Value Value::logical(bool b) noexcept {
  Value v;
  v.type_ = Type::Logical;
  v.u_.b = b;
  return v;
}

Value Value::integer(int64_t i) noexcept { return integer(i, defaultIntWidth(i)); }

Value Value::integer(int64_t i, int width) noexcept {
  Value v;
  v.type_ = Type::Integer;
  v.u_.i = i;
  v.width_ = static_cast<uint16_t>(width);
  return v;
}

// The decimals are taken from the thread's DECIMALS setting now and stored in the value; a later
// change of the setting doesn't alter them.
Value Value::number(double d) noexcept { return number(d, defaultDoubleWidth(d), threadSettings().decimals); }

Value Value::numberDec(double d, int dec) noexcept { return number(d, defaultDoubleWidth(d), dec); }

Value Value::number(double d, int width, int dec) noexcept {
  Value v;
  v.type_ = Type::Double;
  v.u_.d = d;
  v.width_ = static_cast<uint16_t>(width);
  v.dec_ = static_cast<uint16_t>(dec < 0 ? 0 : dec);
  return v;
}

// The bytes are left unset for the caller to fill. The type becomes String only after allocate()
// has succeeded, so an exception leaves no value claiming a buffer it doesn't have.
Value Value::stringOfSize(size_t n) {
  if (n > 0xFFFFFFFFu) throw std::bad_alloc();
  Value v;
  v.u_.s = StrRep::allocate(n);
  v.type_ = Type::String;
  v.len_ = static_cast<uint32_t>(n);
  return v;
}

Value Value::string(std::string_view s) {
  Value v = stringOfSize(s.size());
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!s.empty()) std::memcpy(v.u_.s->data(), s.data(), s.size());
  return v;
}

Value Value::memo(std::string_view s) {
  Value v = string(s);
  v.flags_ |= kMemo;
  return v;
}

// Borrows the bytes without copying: they must outlive this value, unless own() is called first.
Value Value::stringView(std::string_view s, bool memo) noexcept {
  Value v;
  v.type_ = Type::String;
  v.flags_ = static_cast<uint8_t>(kView | (memo ? kMemo : 0));
  v.u_.view = s.data();
  v.len_ = static_cast<uint32_t>(s.size());
  return v;
}

Value Value::date(int32_t julian) noexcept {
  Value v;
  v.type_ = Type::Date;
  v.u_.t.julian = julian;
  v.u_.t.millis = 0;
  return v;
}

Value Value::timestamp(int32_t julian, int32_t millis) noexcept {
  Value v;
  v.type_ = Type::Timestamp;
  v.u_.t.julian = julian;
  v.u_.t.millis = millis;
  return v;
}

Value Value::array() { return array(std::vector<Value>{}); }

Value Value::array(std::vector<Value> items) {
  auto* a = new ArrayData();
  a->items = std::move(items);
  // Elements may outlive the bytes they were borrowed from, so each view gets its own buffer on
  // entry.
  for (Value& item : a->items) item.own();
  Value v;
  v.type_ = Type::Array;
  v.u_.obj = a;
  return v;
}

Value Value::array(std::initializer_list<Value> items) { return array(std::vector<Value>(items)); }

Value Value::hash() {
  Value v;
  v.type_ = Type::Hash;
  v.u_.obj = new HashData();
  return v;
}

Value Value::block(BlockData* block) noexcept {
  Value v;
  v.type_ = Type::Block;
  v.u_.obj = block;
  return v;
}

// A symbol is stored just like a string and differs only in its type tag, so it always has its own
// buffer.
Value Value::symbol(std::string_view name) {
  Value v = string(name);
  v.type_ = Type::Symbol;
  return v;
}

// ---- access -------------------------------------------------------------------------------------

char Value::typeLetter() const noexcept {
  switch (type_) {
    case Type::Nil: return 'U';
    case Type::Logical: return 'L';
    case Type::Integer:
    case Type::Double: return 'N';
    case Type::String: return (flags_ & kMemo) ? 'M' : 'C';
    case Type::Date: return 'D';
    case Type::Timestamp: return 'T';
    case Type::Array: return static_cast<ArrayData*>(u_.obj)->objectClass ? 'O' : 'A';
    case Type::Hash: return 'H';
    case Type::Block: return 'B';
    case Type::Symbol: return 'S';
  }
  return 'U';
}

// Fractions are cut toward zero (-2.7 gives -2), NaN gives 0 and values beyond the range stick at
// its ends. The limits are tested first because casting an out-of-range double is undefined; the
// constant is 2^63, one more than INT64_MAX.
int64_t Value::asInteger() const noexcept {
  if (type_ == Type::Integer) return u_.i;
  if (type_ == Type::Double) {
    const double d = u_.d;
    if (!(d == d)) return 0;
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  return 0;
}

double Value::asDouble() const noexcept {
  if (type_ == Type::Integer) return static_cast<double>(u_.i);
  if (type_ == Type::Double) return u_.d;
  return 0.0;
}

// Turns a view into an owned copy and leaves other values alone. kView decides whether u_ is read
// as a view or as a buffer, so the flag is cleared together with the switch of pointers.
void Value::own() {
  if (type_ == Type::String && (flags_ & kView)) {
    StrRep* rep = StrRep::allocate(len_);
    if (len_) std::memcpy(rep->data(), u_.view, len_);
    u_.s = rep;
    flags_ &= static_cast<uint8_t>(~kView);
  }
}

// Gives a writable buffer of newLen bytes, keeping the old contents up to the shorter length;
// bytes beyond the old length are unset. A shared, borrowed or too small buffer is replaced first,
// so other holders never see the write. A value that isn't a string becomes one, with nothing
// kept.
char* Value::mutableData(size_t newLen) {
  if (newLen > 0xFFFFFFFFu) throw std::bad_alloc();
  const bool isStr = type_ == Type::String;
  const bool reusable = isStr && !(flags_ & kView) && u_.s->refs.load(std::memory_order_acquire) == 1 &&
                        u_.s->cap >= newLen;
  if (!reusable) {
    StrRep* rep = StrRep::allocate(std::max<size_t>(newLen, isStr ? len_ : 0));
    if (isStr) {
      const size_t keep = std::min<size_t>(len_, newLen);
      if (keep) std::memcpy(rep->data(), str().data(), keep);
    }
    const uint8_t memo = isStr ? (flags_ & kMemo) : 0;
    // The old contents are let go only after the copy, and the memo flag is saved beforehand so
    // that it survives the replacement.
    drop();
    type_ = Type::String;
    flags_ = memo;
    u_.s = rep;
  }
  len_ = static_cast<uint32_t>(newLen);
  return u_.s->data();
}

// The value must already be a string, since u_ is read as one without a check.
void Value::append(std::string_view bytes) {
  const size_t la = len_;
  const size_t n = la + bytes.size();
  if (n > 0xFFFFFFFFu) throw std::bad_alloc();
  const bool reusable = !(flags_ & kView) && u_.s->refs.load(std::memory_order_acquire) == 1 && u_.s->cap >= n;
  if (reusable) {
    if (!bytes.empty()) std::memmove(u_.s->data() + la, bytes.data(), bytes.size());
  } else {
    // `bytes` may lie in the old buffer: both parts are copied before it is let go.
    StrRep* rep = StrRep::allocate(std::max(n, 2 * la));
    if (la) std::memcpy(rep->data(), str().data(), la);
    if (!bytes.empty()) std::memcpy(rep->data() + la, bytes.data(), bytes.size());
    drop();
    type_ = Type::String;
    u_.s = rep;
  }
  // The result is a plain string: a memo loses its mark here, while mutableData() keeps it.
  flags_ = 0;
  len_ = static_cast<uint32_t>(n);
}

bool Value::identical(const Value& o) const noexcept {
  if (isNumeric() && o.isNumeric()) {
    // Two integers are compared exactly, since above 2^53 different ones can turn into the same
    // double.
    if (isInteger() && o.isInteger()) return u_.i == o.u_.i;
    return asDouble() == o.asDouble();
  }
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Nil: return true;
    case Type::Logical: return u_.b == o.u_.b;
    case Type::String:
    case Type::Symbol: return str() == o.str();
    case Type::Date: return u_.t.julian == o.u_.t.julian;
    case Type::Timestamp: return u_.t.julian == o.u_.t.julian && u_.t.millis == o.u_.t.millis;
    // Containers and blocks are identical only when they are the same object; equal contents don't
    // count.
    default: return u_.obj == o.u_.obj;
  }
}

// ---- hash ---------------------------------------------------------------------------------------

size_t hashKey(const Value& key) noexcept {
  if (key.isString()) return std::hash<std::string_view>()(key.str());
  // Numbers are hashed as doubles because sameKey() compares them so: 5 and 5.0 are one key and
  // must get one hash.
  if (key.isNumeric()) {
    double d = key.asDouble();
    if (d == 0) d = 0;  // -0.0 and 0.0 alike
    return std::hash<double>()(d) ^ 0x9e3779b97f4a7c15ull;
  }
  if (key.isDateTime()) return std::hash<int64_t>()(int64_t(key.julian()) * 86400000 + key.millis()) ^ 0x5bd1e995u;
  return 0;
}

namespace {
char asciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

int keyRank(const Value& k) noexcept { return k.isNumeric() ? 0 : k.isDateTime() ? 1 : 2; }

// Orders numbers before dates and times, and those before strings. Strings compare by byte value,
// so "B" sorts before "a".
bool keyLess(const Value& a, const Value& b) noexcept {
  if (keyRank(a) != keyRank(b)) return keyRank(a) < keyRank(b);
  if (a.isNumeric()) return a.asDouble() < b.asDouble();
  if (a.isDateTime()) return a.julian() < b.julian() || (a.julian() == b.julian() && a.millis() < b.millis());
  return a.str() < b.str();
}
}  // namespace

bool HashData::sameKey(const Value& a, const Value& b) const noexcept {
  if (a.isString() && b.isString()) {
    if (!(flags & kIgnoreCase)) return a.str() == b.str();
    const std::string_view x = a.str(), y = b.str();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (asciiUpper(x[i]) != asciiUpper(y[i])) return false;
    return true;
  }
  if (a.isNumeric() && b.isNumeric()) return a.asDouble() == b.asDouble();
  if (a.isDateTime() && b.isDateTime()) return a.julian() == b.julian() && a.millis() == b.millis();
  return false;
}

// Keys that sameKey() treats as equal must hash alike, so case is folded here in the same
// ASCII-only way; a change to one needs the other.
size_t HashData::keyHash(const Value& key) const noexcept {
  if (!(flags & kIgnoreCase) || !key.isString()) return hashKey(key);
  size_t h = 1469598103934665603ull;
  for (char c : key.str()) h = (h ^ static_cast<unsigned char>(asciiUpper(c))) * 1099511628211ull;
  return h;
}

// Sorting by hash and then by position lets indexOf() find a hash by binary search and meet
// colliding keys as neighbours.
void HashData::rebuildIndex() const {
  index_.clear();
  index_.reserve(pairs_.size());
  for (size_t i = 0; i < pairs_.size(); ++i) index_.emplace_back(keyHash(pairs_[i].first), static_cast<uint32_t>(i));
  std::sort(index_.begin(), index_.end());
  indexValid_ = true;
}

ptrdiff_t HashData::indexOf(const Value& key) const noexcept {
  // Up to eight pairs are scanned directly, without hashing or building the index.
  if (pairs_.size() <= 8) {
    for (size_t i = 0; i < pairs_.size(); ++i)
      if (sameKey(pairs_[i].first, key)) return static_cast<ptrdiff_t>(i);
    return -1;
  }
  if (!indexValid_ || index_.size() != pairs_.size()) rebuildIndex();
  const size_t h = keyHash(key);
  // Position 0 is the lowest possible, so the search lands on the first entry with this hash; the
  // loop then tests each collision by its real key.
  auto it = std::lower_bound(index_.begin(), index_.end(), std::make_pair(h, uint32_t(0)));
  for (; it != index_.end() && it->first == h; ++it)
    if (sameKey(pairs_[it->second].first, key)) return it->second;
  return -1;
}

// The pointer leads into the pair vector and is good only until the next insertion, removal or
// sort.
Value* HashData::find(const Value& key) noexcept {
  const ptrdiff_t i = indexOf(key);
  return i < 0 ? nullptr : &pairs_[static_cast<size_t>(i)].second;
}

Value& HashData::set(const Value& key, Value value) {
  value.own();
  const ptrdiff_t i = indexOf(key);
  if (i >= 0) {
    // The stored key stays as first written: with kIgnoreCase, setting "ABC" over "abc" changes
    // the value but keeps "abc".
    pairs_[static_cast<size_t>(i)].second = std::move(value);
    return pairs_[static_cast<size_t>(i)].second;
  }
  Value k = key.owned();
  if (!(flags & kKeepOrder)) {
    // A sorted hash: the new key goes where it sorts.
    auto at = std::upper_bound(pairs_.begin(), pairs_.end(), k,
                               [](const Value& x, const std::pair<Value, Value>& p) { return keyLess(x, p.first); });
    at = pairs_.emplace(at, std::move(k), std::move(value));
    // An insertion in the middle moves the later pairs, so positions held in the index no longer
    // fit.
    indexValid_ = false;
    return at->second;
  }
  pairs_.emplace_back(std::move(k), std::move(value));
  if (indexValid_ && pairs_.size() > 9) {
    // Keep the sorted index current when it exists: insert the new entry.
    if (index_.size() + 1 == pairs_.size()) {
      auto entry = std::make_pair(keyHash(pairs_.back().first), static_cast<uint32_t>(pairs_.size() - 1));
      // The new entry has the highest position, so it goes behind all entries with the same hash
      // and the order holds without a full sort.
      index_.insert(std::upper_bound(index_.begin(), index_.end(), entry), entry);
    } else {
      indexValid_ = false;
    }
  }
  return pairs_.back().second;
}

bool HashData::erase(const Value& key) {
  const ptrdiff_t i = indexOf(key);
  if (i < 0) return false;
  eraseAt(static_cast<size_t>(i));
  return true;
}

void HashData::eraseAt(size_t i) {
  pairs_.erase(pairs_.begin() + static_cast<ptrdiff_t>(i));
  // Every pair behind the erased one has moved down by one position.
  indexValid_ = false;
}

void HashData::setFlags(uint16_t newFlags) {
  const bool resort = (flags & kKeepOrder) && !(newFlags & kKeepOrder);
  flags = newFlags;
  // Switching kIgnoreCase changes the hashes of string keys, so an index built under the old flags
  // can't be used.
  indexValid_ = false;
  if (resort) sortByKey();
}

void HashData::sortByKey() {
  std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& x, const auto& y) { return keyLess(x.first, y.first); });
  indexValid_ = false;
}

// Empties every array and hash reachable from root through elements, hash values and defaults,
// root included, so that counted references in a ring can fall to zero. It uses its own stack, so
// deep nesting doesn't deepen the call stack. For A holding B and B holding A: A is emptied, then
// B, and A comes up again already empty and is skipped, which ends the loop.
void breakCycles(const Value& root) {
  std::vector<Value> pending{root};
  std::vector<Value> keep;  // holds the containers alive until all are emptied
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    if (v.isArray()) {
      auto& items = v.arrayData()->items;
      if (items.empty()) continue;
      for (Value& item : items)
        if (item.isArray() || item.isHash()) pending.push_back(item);
      // The children were put on the pending list first; clearing before that would lose the way
      // to them.
      items.clear();
      keep.push_back(std::move(v));
    } else if (v.isHash()) {
      HashData* h = v.hashData();
      if (h->size() == 0 && h->defaultValue.isNil()) continue;
      for (const auto& [k, val] : h->pairs())
        if (val.isArray() || val.isHash()) pending.push_back(val);
      if (h->defaultValue.isArray() || h->defaultValue.isHash()) pending.push_back(h->defaultValue);
      h->defaultValue = Value();
      h->clear();
      keep.push_back(std::move(v));
    }
  }
}

// ---- formatting -------------------------------------------------------------------------------

std::string numberToStr(const Value& v) {
  return formatNumber(v, -1, -1);
}

// Wraps the number in a temporary value whose decimals are at least 0, while width and dec reach
// formatNumber() as given, negatives included.
std::string numberToStr(double d, int width, int dec) {
  return formatNumber(Value::number(d, defaultDoubleWidth(d), dec < 0 ? 0 : dec), width, dec);
}

std::string valueToText(const Value& v) {
  switch (v.type()) {
    case Type::Nil: return "NIL";
    case Type::Logical: return v.asLogical() ? ".T." : ".F.";
    case Type::Integer:
    case Type::Double: return formatNumber(v, -1, -1);
    case Type::String:
    case Type::Symbol: return std::string(v.str());
    case Type::Date: return dtoc(v.julian());
    case Type::Timestamp: return timestampToText(v.julian(), v.millis());
    // Arrays, hashes and blocks have no text form here and give an empty string.
    default: return std::string();
  }
}

}  // namespace orva::xbase
