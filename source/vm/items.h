// Internal: the interpreter's own kinds of items, carried in xbase::Value as blocks so that the
// value stack holds one type: references (@var, captured locals, FOR EACH control variables)
// and the codeblocks of module code. Symbols on the stack are integers with kSymbolWidth.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vm/module.h"
#include "xbase/error.h"
#include "xbase/value.h"

namespace orva::vm {

constexpr int kSymbolWidth = 0xFFFF;  // width no number carries: marks a symbol index
inline xbase::Value symbolItem(int index) { return xbase::Value::integer(index, kSymbolWidth); }
inline bool isSymbolItem(const xbase::Value& v) { return v.isInteger() && v.width() == kSymbolWidth; }

// LOCALPLACE's item: the number of a local of the running frame (never leaves the
// instruction pair that made it).
constexpr int kLocalPlaceWidth = 0xFFFB;
inline xbase::Value localPlace(int n) { return xbase::Value::integer(n, kLocalPlaceWidth); }
inline bool isLocalPlace(const xbase::Value& v) { return v.isInteger() && v.width() == kLocalPlaceWidth; }

// The count that closes an argument set of one packed array (the variadic parameters "...",
// an expanded array): the call that takes the set passes the array's items instead.
constexpr int kSpreadWidth = 0xFFFE;
inline xbase::Value spreadCount() { return xbase::Value::integer(1, kSpreadWidth); }
inline bool isSpreadCount(const xbase::Value& v) { return v.isInteger() && v.width() == kSpreadWidth; }

// A reference to a storage place.
class VarRef final : public xbase::BlockData {
 public:
  enum class Kind : uint8_t { Cell, Element, Memvar, Enum };

  static xbase::Value cell(xbase::Value v);
  static xbase::Value element(xbase::Value array, size_t index);  // 0-based
  static xbase::Value memvar(std::shared_ptr<xbase::Value> var);
  // FOR EACH over `collection`, `index` 1-based.
  static xbase::Value enumerator(xbase::Value collection, bool descending);

  int paramCount() const noexcept override { return 0; }
  std::string_view text() const noexcept override { return {}; }
  xbase::Value eval(std::span<const xbase::Value>, xbase::RecordSource*) const override;

  Kind kind() const noexcept { return kind_; }
  // The place referred to; EG_BOUND when an array element no longer exists.
  xbase::Value& target() const;

  // Enumerator state (and the array of an element reference).
  xbase::Value collection;
  int64_t index = 0;
  bool descending = false;
  int64_t enumSize() const noexcept;
  void enumLoad() const;  // refreshes `current` for strings and hashes

 private:
  explicit VarRef(Kind k) : kind_(k) {}
  Kind kind_;
  mutable xbase::Value value_;   // Cell: the value; Enum: the current item of a string or hash
  std::shared_ptr<xbase::Value> var_;
};

// Block values of the interpreter's own kinds carry a width no other block has, so that the
// reference and block checks on the hot paths are a compare, not a dynamic_cast.
constexpr int kRefWidth = 0xFFFD;
constexpr int kVmBlockWidth = 0xFFFC;
inline xbase::Value taggedBlock(xbase::BlockData* b, int tag) {
  xbase::Value v = xbase::Value::block(b);
  v.setWidth(tag);
  return v;
}

inline VarRef* asRef(const xbase::Value& v) noexcept {
  if (!v.isBlock() || v.width() != kRefWidth) return nullptr;
  return static_cast<VarRef*>(v.blockData());
}

// Follows references to the value they denote (at most a few hops).
xbase::Value& resolve(xbase::Value& v);
inline const xbase::Value& resolveConst(const xbase::Value& v) { return resolve(const_cast<xbase::Value&>(v)); }

// A codeblock created by PUSHBLOCK: its code, the module, and the captured locals (cells).
class VmBlock final : public xbase::BlockData {
 public:
  VmBlock(std::shared_ptr<Module> module, const BlockProto* proto, std::vector<xbase::Value> captures)
      : module_(std::move(module)), proto_(proto), captures_(std::move(captures)) {}
  int paramCount() const noexcept override { return proto_->params; }
  std::string_view text() const noexcept override { return "{||...}"; }
  xbase::Value eval(std::span<const xbase::Value> params, xbase::RecordSource* area) const override;

  Module& module() const noexcept { return *module_; }
  const BlockProto& proto() const noexcept { return *proto_; }
  xbase::Value& capture(int i) const noexcept { return captures_[size_t(i)]; }
  size_t captureCount() const noexcept { return captures_.size(); }
  // Moves the captured cells out (the cycle collector empties a block that is garbage).
  void releaseCaptures(std::vector<xbase::Value>& into) const {
    for (xbase::Value& c : captures_) into.push_back(std::move(c));
    captures_.clear();
  }

 private:
  std::shared_ptr<Module> module_;
  const BlockProto* proto_;
  mutable std::vector<xbase::Value> captures_;
};

// A module block as a value (takes one reference).
inline xbase::Value vmBlockValue(VmBlock* b) { return taggedBlock(b, kVmBlockWidth); }

inline const VmBlock* asVmBlock(const xbase::Value& v) noexcept {
  if (!v.isBlock() || v.width() != kVmBlockWidth) return nullptr;
  return static_cast<const VmBlock*>(v.blockData());
}

// A block implemented in C++ (the BREAK block of the compiler's "{|e| Break(e)}").
class NativeBlock final : public xbase::BlockData {
 public:
  using Fn = xbase::Value (*)(std::span<const xbase::Value>);
  explicit NativeBlock(Fn fn, int params) : fn_(fn), params_(params) {}
  int paramCount() const noexcept override { return params_; }
  std::string_view text() const noexcept override { return "{|e|...}"; }
  xbase::Value eval(std::span<const xbase::Value> params, xbase::RecordSource*) const override { return fn_(params); }

 private:
  Fn fn_;
  int params_;
};

// ---- error objects -------------------------------------------------------------------------------

// An error object (class ERROR) holding the fields of `e`.
xbase::Value makeErrorObject(const xbase::RuntimeError& e);
xbase::Value newErrorObject();
bool isErrorObject(const xbase::Value& v) noexcept;
// The RuntimeError an error object describes.
xbase::RuntimeError errorFromObject(const xbase::Value& obj);
// obj:name / obj:_name := value. False when the object has no such field.
// The slot of instance variable `name` in an error object, -1 when it has none.
int errorObjectSlot(const xbase::Value& obj, std::string_view name);
bool errorObjectSend(const xbase::Value& obj, std::string_view message, xbase::Args args, xbase::Value& out);

}  // namespace orva::vm
