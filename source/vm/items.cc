/*
 * Implements references as block-shaped values, so they can lie on the value stack beside ordinary
 * items. The factories build a VarRef of one kind and tag it with kRefWidth, which is what asRef
 * tests; target() then finds the storage at each use, and resolve() follows a chain of such
 * references to the final value. Module blocks are evaluated by handing them to the current
 * thread's Machine.
 */
#include "vm/items.h"

#include "vm/machine.h"
#include "xbase/error.h"

namespace orva::vm {

using xbase::Value;

Value VarRef::cell(Value v) {
  auto* r = new VarRef(Kind::Cell);
  v.own();
  r->value_ = std::move(v);
  return taggedBlock(r, kRefWidth);
}

Value VarRef::element(Value array, size_t index) {
  auto* r = new VarRef(Kind::Element);
  r->collection = std::move(array);
  r->index = int64_t(index);
  return taggedBlock(r, kRefWidth);
}

Value VarRef::memvar(std::shared_ptr<Value> var) {
  auto* r = new VarRef(Kind::Memvar);
  r->var_ = std::move(var);
  return taggedBlock(r, kRefWidth);
}

Value VarRef::enumerator(Value coll, bool desc) {
  auto* r = new VarRef(Kind::Enum);
  r->collection = std::move(coll);
  r->descending = desc;
  return taggedBlock(r, kRefWidth);
}

Value VarRef::eval(std::span<const Value>, xbase::RecordSource*) const {
  xbase::RuntimeError e(xbase::EG_NOMETHOD, 1004, "EVAL");
  xbase::throwError(std::move(e));
}

int64_t VarRef::enumSize() const noexcept {
  if (const auto* a = collection.arrayData()) return int64_t(a->items.size());
  if (const auto* h = collection.hashData()) return int64_t(h->size());
  if (collection.isString()) return int64_t(collection.strLen());
  return 0;
}

// Copies the current character or hash value into value_. Arrays are left out because target()
// returns their element directly, so writes reach the array.
void VarRef::enumLoad() const {
  if (collection.isString()) {
    const std::string_view s = collection.str();
    // An index past either end gives NIL, as when a descending loop steps from 1 to 0.
    value_ = (index >= 1 && size_t(index) <= s.size()) ? Value::string(s.substr(size_t(index - 1), 1)) : Value();
  } else if (const auto* h = collection.hashData()) {
    value_ = (index >= 1 && size_t(index) <= h->size()) ? h->pairs()[size_t(index - 1)].second : Value();
  }
}

Value& VarRef::target() const {
  switch (kind_) {
    case Kind::Cell: return value_;
    case Kind::Memvar: return *var_;
    case Kind::Element: {
      auto* a = collection.arrayData();
      // Checked at each use because the array may have shrunk since the reference was made.
      if (!a || index < 0 || size_t(index) >= a->items.size())
        xbase::throwError(xbase::RuntimeError(xbase::EG_BOUND, 1132, "array access"));
      return a->items[size_t(index)];
    }
    case Kind::Enum: {
      if (auto* a = collection.arrayData()) {
        if (index < 1 || size_t(index) > a->items.size())
          xbase::throwError(xbase::RuntimeError(xbase::EG_BOUND, 1132, "array access"));
        return a->items[size_t(index - 1)];
      }
      return value_;
    }
  }
  return value_;
}

Value& resolve(Value& v) {
  Value* p = &v;
  // The hop limit turns a reference chain that loops back on itself into an error instead of an
  // endless loop.
  for (int hops = 0; hops < 8; ++hops) {
    VarRef* r = asRef(*p);
    if (!r) return *p;
    p = &r->target();
  }
  xbase::throwError(xbase::RuntimeError(xbase::EG_LIMIT, 1303, "reference"));
}

Value VmBlock::eval(std::span<const Value> params, xbase::RecordSource* area) const {
  return Machine::current().callBlock(*this, params, area);
}

}  // namespace orva::vm
