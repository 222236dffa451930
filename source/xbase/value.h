// The xBase value ("item"): nil, logical, numeric (integer or floating, each with the width and
// decimals the reference runtime keeps for display and STR()), string (bytes, optionally
// flagged as memo), date (day number), time stamp (day number + milliseconds), array, hash that
// keeps insertion order, and codeblock (a compiled expression).
//
// Scalars are stored inline; strings live in reference-counted buffers recycled through a
// per-thread pool, so copying a string value never copies its bytes and the evaluator reuses
// buffers without calling malloc in steady state. A string may also be a borrowed view of
// bytes owned by someone else (a record buffer); `own()` turns it into an owned string, and
// every place that stores a value beyond one evaluation (arrays, hashes, memvars, results of
// `Expression::eval`) does so.
//
// Arrays, hashes and codeblocks have reference semantics as in the runtime: copies share the
// same object, and a change through one copy is seen by all. Cyclic structures are legal (the
// reference runtime's garbage collector frees them; we leak them: they are rare in server use).
//
// Thread-safety: a Value is thread-compatible. Reference counts are atomic, so distinct values
// that share a buffer or an array may be used from different threads; mutating one array from
// two threads at once is a data race, as in the runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orva::xbase {

enum class Type : uint8_t {
  Nil,
  Logical,
  Integer,    // numeric held as a 64-bit integer (the runtime's HB_IT_INTEGER / HB_IT_LONG)
  Double,     // numeric held as a double (HB_IT_DOUBLE)
  String,     // character or memo (flag) value
  Date,
  Timestamp,
  Array,
  Hash,
  Block,      // codeblock
  Symbol,     // a function symbol (deserialized only)
};

class Value;
class RecordSource;
class ArrayData;
class HashData;

// Base of the shared objects (arrays, hashes, codeblocks). Intrusive, atomic reference count.
class RefObject {
 public:
  RefObject() = default;
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;
  virtual ~RefObject() = default;
  void addRef() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // The number of references (the module interpreter's cycle collector counts them).
  uint32_t useCount() const noexcept { return refs_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<uint32_t> refs_{1};
};

// A codeblock: a compiled expression with parameters (see expression.h for the concrete type).
class BlockData : public RefObject {
 public:
  // Number of declared parameters ({|a, b| ...} has 2).
  virtual int paramCount() const noexcept = 0;
  // The source text of the block as compiled, "{|...| ...}".
  virtual std::string_view text() const noexcept = 0;
  // EVAL(): runs the block with `params` on `area` (may be nullptr). Each engine (expression
  // compiler, module interpreter) evaluates its own blocks; the result owns its bytes.
  virtual Value eval(std::span<const Value> params, RecordSource* area) const = 0;
};

// A string buffer: reference count, capacity, bytes. Allocated from a per-thread pool.
struct StrRep {
  std::atomic<uint32_t> refs;
  uint32_t cap;
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  static StrRep* allocate(size_t capacity);
  static void free(StrRep* rep) noexcept;
};

class Value {
 public:
  // Flags stored beside the type.
  static constexpr uint8_t kMemo = 0x01;  // a string that came from a memo field ("M")
  static constexpr uint8_t kView = 0x02;  // string bytes borrowed, not owned

  Value() noexcept : type_(Type::Nil), flags_(0), width_(0), dec_(0), len_(0) { u_.i = 0; }
  Value(const Value& o) noexcept : type_(o.type_), flags_(o.flags_), width_(o.width_), dec_(o.dec_),
                                   len_(o.len_), u_(o.u_) { retain(); }
  Value(Value&& o) noexcept : type_(o.type_), flags_(o.flags_), width_(o.width_), dec_(o.dec_),
                              len_(o.len_), u_(o.u_) { o.type_ = Type::Nil; o.flags_ = 0; }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) { o.retain(); drop(); copyFields(o); }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) { drop(); copyFields(o); o.type_ = Type::Nil; o.flags_ = 0; }
    return *this;
  }
  ~Value() { drop(); }

  // ---- construction -------------------------------------------------------------------------
  static Value nil() noexcept { return Value(); }
  static Value logical(bool b) noexcept;
  // Integer with the runtime's default width (10, or 20 beyond -999999999..9999999999).
  static Value integer(int64_t v) noexcept;
  static Value integer(int64_t v, int width) noexcept;
  // Double with the default width (10, or 20 outside -999999999..9999999999) and the thread's
  // SET DECIMALS.
  static Value number(double d) noexcept;
  // Double with the default width and the given decimals.
  static Value numberDec(double d, int dec) noexcept;
  // Double with explicit width (integer part) and decimals.
  static Value number(double d, int width, int dec) noexcept;
  static Value string(std::string_view s);
  static Value memo(std::string_view s);
  // Borrowed bytes: valid as long as the owner keeps them; see own().
  static Value stringView(std::string_view s, bool memo = false) noexcept;
  // Uninitialized owned string of n bytes; fill through mutableData().
  static Value stringOfSize(size_t n);
  static Value date(int32_t julian) noexcept;
  static Value timestamp(int32_t julian, int32_t millis) noexcept;
  static Value array();  // empty
  static Value array(std::vector<Value> items);
  static Value array(std::initializer_list<Value> items);
  static Value hash();   // empty, default flags
  static Value block(BlockData* block) noexcept;  // takes one reference
  static Value symbol(std::string_view name);

  // ---- type tests -----------------------------------------------------------------------------
  Type type() const noexcept { return type_; }
  bool isNil() const noexcept { return type_ == Type::Nil; }
  bool isLogical() const noexcept { return type_ == Type::Logical; }
  bool isInteger() const noexcept { return type_ == Type::Integer; }
  bool isDouble() const noexcept { return type_ == Type::Double; }
  bool isNumeric() const noexcept { return type_ == Type::Integer || type_ == Type::Double; }
  bool isString() const noexcept { return type_ == Type::String; }
  bool isMemo() const noexcept { return type_ == Type::String && (flags_ & kMemo); }
  bool isDate() const noexcept { return type_ == Type::Date; }
  bool isTimestamp() const noexcept { return type_ == Type::Timestamp; }
  bool isDateTime() const noexcept { return type_ == Type::Date || type_ == Type::Timestamp; }
  bool isArray() const noexcept { return type_ == Type::Array; }
  bool isHash() const noexcept { return type_ == Type::Hash; }
  bool isBlock() const noexcept { return type_ == Type::Block; }
  bool isSymbol() const noexcept { return type_ == Type::Symbol; }
  bool isView() const noexcept { return type_ == Type::String && (flags_ & kView); }

  // VALTYPE() letter: U L N C M D T A H B S.
  char typeLetter() const noexcept;

  // ---- access ---------------------------------------------------------------------------------
  bool asLogical() const noexcept { return type_ == Type::Logical && u_.b; }
  // Numeric value as integer (a double is truncated) / as double; 0 for non-numerics.
  int64_t asInteger() const noexcept;
  double asDouble() const noexcept;
  // Width (integer part for doubles) and decimals the runtime keeps for the number.
  int width() const noexcept { return width_; }
  int decimals() const noexcept { return type_ == Type::Double ? dec_ : 0; }
  std::string_view str() const noexcept {
    if (type_ != Type::String && type_ != Type::Symbol) return {};
    return {(flags_ & kView) ? u_.view : u_.s->data(), len_};
  }
  size_t strLen() const noexcept { return (type_ == Type::String || type_ == Type::Symbol) ? len_ : 0; }
  int32_t julian() const noexcept { return (type_ == Type::Date || type_ == Type::Timestamp) ? u_.t.julian : 0; }
  int32_t millis() const noexcept { return type_ == Type::Timestamp ? u_.t.millis : 0; }
  inline ArrayData* arrayData() const noexcept;
  inline HashData* hashData() const noexcept;
  BlockData* blockData() const noexcept { return type_ == Type::Block ? static_cast<BlockData*>(u_.obj) : nullptr; }
  // Identity of the shared object (arrays, hashes, blocks), for == and cycle detection.
  const void* objectId() const noexcept {
    return (type_ == Type::Array || type_ == Type::Hash || type_ == Type::Block) ? u_.obj : nullptr;
  }

  // ---- string helpers ---------------------------------------------------------------------------
  // Makes a borrowed string an owned one (no-op otherwise).
  void own();
  // Owned copy with all borrowed strings made owned (arrays and hashes are shared objects and
  // never hold views).
  Value owned() const { Value v(*this); v.own(); return v; }
  // Ensures an owned, unshared buffer of `newLen` bytes (keeping the first min(len, newLen)
  // bytes) and returns its bytes. The value becomes a string (memo flag kept).
  char* mutableData(size_t newLen);
  // Appends to a string in place when its buffer is unshared and has room, else into a new
  // buffer of twice the length (so that building a string by appends is linear). The result is
  // a plain string (no memo flag). REQUIRES: isString().
  void append(std::string_view bytes);
  void setMemo(bool memo) noexcept { if (type_ == Type::String) flags_ = memo ? (flags_ | kMemo) : (flags_ & ~kMemo); }
  // Sets width/decimals of a numeric.
  void setWidth(int width, int dec = -1) noexcept {
    width_ = static_cast<uint16_t>(width);
    if (dec >= 0) dec_ = static_cast<uint16_t>(dec);
  }

  // Exact structural identity used by tests and hash keys: same type and same value
  // (strings by bytes, numbers by value, arrays/hashes/blocks by identity).
  bool identical(const Value& o) const noexcept;

 private:
  void retain() const noexcept {
    if (type_ == Type::String || type_ == Type::Symbol) {
      if (!(flags_ & kView)) u_.s->refs.fetch_add(1, std::memory_order_relaxed);
    } else if (type_ >= Type::Array && type_ <= Type::Block) {
      u_.obj->addRef();
    }
  }
  void drop() noexcept {
    if (type_ == Type::String || type_ == Type::Symbol) {
      if (!(flags_ & kView) && u_.s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) StrRep::free(u_.s);
    } else if (type_ >= Type::Array && type_ <= Type::Block) {
      u_.obj->release();
    }
  }
  void copyFields(const Value& o) noexcept {
    type_ = o.type_; flags_ = o.flags_; width_ = o.width_; dec_ = o.dec_; len_ = o.len_; u_ = o.u_;
  }

  Type type_;
  uint8_t flags_;
  uint16_t width_;
  uint16_t dec_;
  uint32_t len_;
  union U {
    bool b;
    int64_t i;
    double d;
    struct { int32_t julian; int32_t millis; } t;
    StrRep* s;
    const char* view;
    RefObject* obj;
  } u_;
};

// The elements of an array value. An array that carries a class name is an object of the
// reference runtime (deserialized only: we keep its class and function names for a faithful
// round trip; VALTYPE() gives "O").
class ArrayData final : public RefObject {
 public:
  std::vector<Value> items;
  struct ObjectClass {
    std::string className;
    std::string classFunction;
  };
  std::unique_ptr<ObjectClass> objectClass;
};

// A hash value: pairs in insertion order, with a lookup index.
// Keys are strings (compared bytewise), numerics (by value), dates and time stamps.
class HashData final : public RefObject {
 public:
  // Hash flags as the runtime numbers them (HB_HASH_*).
  static constexpr uint16_t kAutoAddAccess = 0x01;
  static constexpr uint16_t kAutoAddAssign = 0x02;
  static constexpr uint16_t kAutoAddReference = 0x04;
  static constexpr uint16_t kAutoAddMask = 0x07;
  static constexpr uint16_t kResort = 0x08;
  static constexpr uint16_t kIgnoreCase = 0x10;
  static constexpr uint16_t kBinary = 0x20;
  static constexpr uint16_t kKeepOrder = 0x40;
  static constexpr uint16_t kDefaultFlags = kAutoAddAssign | kBinary | kKeepOrder;

  uint16_t flags = kDefaultFlags;
  Value defaultValue;  // for auto-add on access (Nil = none)

  size_t size() const noexcept { return pairs_.size(); }
  const std::vector<std::pair<Value, Value>>& pairs() const noexcept { return pairs_; }
  // nullptr when absent.
  Value* find(const Value& key) noexcept;
  const Value* find(const Value& key) const noexcept { return const_cast<HashData*>(this)->find(key); }
  // Inserts or replaces; returns the stored value.
  Value& set(const Value& key, Value value);
  bool erase(const Value& key);
  // Position of a key (0-based), -1 when absent.
  ptrdiff_t position(const Value& key) const noexcept { return indexOf(key); }
  Value& valueAt(size_t i) noexcept { return pairs_[i].second; }
  void eraseAt(size_t i);
  // Changes the flags; clearing kKeepOrder sorts the keys, and later keys go where they sort.
  void setFlags(uint16_t newFlags);
  // Sorts the pairs by key: numbers, then dates and time stamps, then strings (bytewise).
  void sortByKey();
  void clear() noexcept {
    pairs_.clear();
    index_.clear();
    indexValid_ = true;
  }
  static bool validKey(const Value& key) noexcept {
    return key.isString() || key.isNumeric() || key.isDateTime();
  }

 private:
  ptrdiff_t indexOf(const Value& key) const noexcept;
  bool sameKey(const Value& a, const Value& b) const noexcept;
  size_t keyHash(const Value& key) const noexcept;
  void rebuildIndex() const;
  std::vector<std::pair<Value, Value>> pairs_;
  mutable std::vector<std::pair<size_t, uint32_t>> index_;  // (key hash, position) sorted; built lazily
  mutable bool indexValid_ = true;
};

inline ArrayData* Value::arrayData() const noexcept {
  return type_ == Type::Array ? static_cast<ArrayData*>(u_.obj) : nullptr;
}
inline HashData* Value::hashData() const noexcept {
  return type_ == Type::Hash ? static_cast<HashData*>(u_.obj) : nullptr;
}

// Empties every array and hash reachable from `root` (and their default values), so that a
// cyclic structure (a[2] := a, or one deserialized with back references) can be freed:
// reference counting alone never frees a cycle. Use it only on structures nobody else needs.
void breakCycles(const Value& root);

// Hash of a key value (used by HashData).
size_t hashKey(const Value& key) noexcept;

// ---- formatting ---------------------------------------------------------------------------------

// STR() of a numeric with the value's own width and decimals (as STR(x) with one argument).
std::string numberToStr(const Value& v);
// STR(x, width[, dec]) of a double; width < 0 / dec < 0 mean "not given" (a given width
// below 1 counts as 10).
std::string numberToStr(double d, int width, int dec);
// The runtime's default text of a value, as used for error-argument display ("Val: ..."),
// HB_VALTOSTR() and the like: numbers as STR(), dates as DTOC(), logicals ".T."/".F.",
// strings as they are, NIL as "NIL", arrays "{ Array }" etc.
std::string valueToText(const Value& v);

}  // namespace orva::xbase
