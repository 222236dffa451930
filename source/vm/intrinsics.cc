/*
 * Runs the calls that must look into the caller's frame or the machine instead of receiving plain
 * values. findIntrinsic turns a name into an id, and callIntrinsic switches on that id with a
 * CallSite describing the caller's arguments, locals and by-reference bits. Arguments arrive as
 * they lie on the stack, references included, so a case reads them through resolveConst unless it
 * has to write to the caller's variable. BREAK leaves by exception, so no result comes back from
 * it.
 */
#include "vm/intrinsics.h"

#include <array>

#include "vm/items.h"
#include "vm/machine.h"
#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"

namespace orva::vm {

using xbase::Value;

namespace {

struct Named {
  std::string_view name;
  Intrinsic id;
};
// Names are in upper case because findIntrinsic folds only the name it is given, not the table's
// side.
constexpr std::array<Named, 15> kIntrinsics = {{
    {"PCOUNT", Intrinsic::PCount},       {"HB_PVALUE", Intrinsic::PValue},
    {"HB_APARAMS", Intrinsic::AParams},  {"HB_PISBYREF", Intrinsic::PIsByRef},
    {"BREAK", Intrinsic::Break},         {"ERRORBLOCK", Intrinsic::ErrorBlock},
    {"__BREAKBLOCK", Intrinsic::BreakBlock}, {"ERRORNEW", Intrinsic::ErrorNew},
    {"__MVPRIVATE", Intrinsic::MvPrivate}, {"__MVPUBLIC", Intrinsic::MvPublic},
    {"__MVEXIST", Intrinsic::MvExist},   {"HB_MACROBLOCK", Intrinsic::MacroBlock},
    {"__MVGET", Intrinsic::MvGet},       {"__MVPUT", Intrinsic::MvPut},
    {"HB_DEFAULT", Intrinsic::Default},
}};

// Parameter n (1-based) of the calling frame; NIL beyond what was passed.
Value param(const CallSite& s, int64_t n) {
  // Arguments beyond the declared parameters lie after the locals. With params 2 and localsTotal
  // 5, argument 2 is base[1] but argument 3 is base[5].
  if (n < 1 || n > s.argc) return Value();
  const Value& slot = n <= s.params ? s.base[n - 1] : s.base[s.localsTotal + (n - s.params - 1)];
  return resolveConst(slot);
}

// A memvar name given as a symbol of the module or as a string.
std::string_view nameOf(const CallSite& s, const Value& v) {
  if (isSymbolItem(v)) {
    const int64_t i = v.asInteger();
    // An index outside the symbol table gives an empty name, which the declaring cases skip.
    if (i >= 0 && size_t(i) < s.module.symbols().size()) return s.module.symbols()[size_t(i)].name;
    return {};
  }
  return v.isString() ? v.str() : std::string_view();
}

// Body of the __BREAKBLOCK block: evaluating it unwinds like BREAK with the block's first
// parameter, or NIL when it got none.
Value breakWith(std::span<const Value> params) {
  throw BreakSignal{params.empty() ? Value() : params[0].owned()};
}

}  // namespace

bool findIntrinsic(std::string_view name, Intrinsic& out) {
  for (const Named& n : kIntrinsics) {
    if (n.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = char(c - 32);
      same = c == n.name[i];
    }
    if (same) { out = n.id; return true; }
  }
  return false;
}

Value callIntrinsic(Intrinsic which, const CallSite& s, xbase::Args args) {
  auto arg = [&](size_t i) -> Value { return i < args.size() ? resolveConst(args[i]) : Value(); };
  switch (which) {
    case Intrinsic::PCount: return Value::integer(s.argc);
    case Intrinsic::PValue: {
      const Value n = arg(0);
      return param(s, n.asInteger());
    }
    case Intrinsic::AParams: {
      std::vector<Value> items;
      for (int i = 1; i <= s.argc; ++i) items.push_back(param(s, i).owned());
      return Value::array(std::move(items));
    }
    case Intrinsic::PIsByRef: {
      const int64_t n = arg(0).asInteger();
      // The bound of 64 is tested before the shift, since byRef has one bit per argument and a
      // longer shift is undefined. With byRef binary 101, n = 3 shifts by 2 and gives true.
      return Value::logical(n >= 1 && n <= 64 && n <= s.argc && (s.byRef >> (n - 1) & 1));
    }
    case Intrinsic::Break: throw BreakSignal{arg(0).owned()};
    case Intrinsic::ErrorBlock: {
      // Copied before the new block is set, so the caller gets the previous one and can put it
      // back later.
      Value old = s.machine.errorBlock();
      if (!args.empty()) {
        const Value b = arg(0);
        if (b.isBlock()) s.machine.setErrorBlock(b);
      }
      return old;
    }
    case Intrinsic::BreakBlock: return Value::block(new NativeBlock(&breakWith, 1));
    case Intrinsic::ErrorNew: return newErrorObject();
    case Intrinsic::MvPrivate: case Intrinsic::MvPublic: {
      for (const Value& a : args) {
        const Value v = resolveConst(a);
        auto declare = [&](std::string_view n) {
          if (n.empty()) return;
          if (which == Intrinsic::MvPrivate) xbase::declarePrivate(n);
          else xbase::declarePublic(n);
        };
        // An array argument supplies several names, one level deep; other arguments are a single
        // name.
        if (const xbase::ArrayData* arr = v.arrayData()) {
          for (const Value& item : arr->items) declare(nameOf(s, item));
        } else {
          declare(nameOf(s, v));
        }
      }
      return Value();
    }
    case Intrinsic::MvExist: return Value::logical(xbase::findMemvar(nameOf(s, arg(0))) != nullptr);
    case Intrinsic::MvGet: {
      const std::string_view n = nameOf(s, arg(0));
      if (Value* v = xbase::findMemvar(n)) return *v;
      xbase::RuntimeError e(xbase::EG_NOVAR, 1003, n);
      xbase::throwError(std::move(e));
    }
    case Intrinsic::MvPut: {
      const std::string_view n = nameOf(s, arg(0));
      Value v = arg(1);
      xbase::assignMemvar(n, v);
      return v;
    }
    case Intrinsic::Default: {
      // hb_default(@x, def): x takes def when their types differ.
      if (args.size() < 2 || !asRef(args[0])) return Value();
      // The const_cast lets the write go through the reference to the caller's variable; the
      // argument slot itself keeps its reference.
      Value& place = resolve(const_cast<Value&>(args[0]));
      const Value def = arg(1);
      if (place.typeLetter() != def.typeLetter()) place = def.owned();
      return Value();
    }
    case Intrinsic::MacroBlock: {
      const Value t = arg(0);
      if (!t.isString()) return Value();
      return xbase::makeCodeBlock(t.str(), s.module.registry());
    }
  }
  return Value();
}

}  // namespace orva::vm
