/*
 * Gives module code its navigation, seek and edit functions by wrapping the driver's work area.
 * Each wrapper fetches the area of its call, which throws when there is none, and forwards the
 * arguments, some with defaults for omitted ones. Registration leaves existing names alone, so
 * repeating it changes nothing.
 */
#include "vm/area_functions.h"

#include <mutex>

#include "rdd/work_area.h"
#include "xbase/error.h"

namespace orva::vm {

using xbase::Args;
using xbase::CallContext;
using xbase::Value;

namespace {

// The call's work area with the drivers' interface; EG_NOTABLE when none is selected.
rdd::WorkArea& areaOf(CallContext& c) {
  // The cast gives null both for no area and for an area of another kind, so both end in the same
  // error.
  auto* a = dynamic_cast<rdd::WorkArea*>(c.area());
  if (!a) {
    xbase::RuntimeError e(xbase::EG_NOTABLE, 2001, c.name());
    e.description = "Workarea not in use";
    throw e;
  }
  return *a;
}

void addMissing(xbase::FunctionRegistry& r, std::string_view name, xbase::NativeFunction fn) {
  if (!r.contains(name)) r.add(name, std::move(fn));
}

}  // namespace

void registerAreaFunctions(xbase::FunctionRegistry& r) {
  addMissing(r, "DBGOTOP", [](CallContext& c, Args) { areaOf(c).goTop(); return Value(); });
  addMissing(r, "DBGOBOTTOM", [](CallContext& c, Args) { areaOf(c).goBottom(); return Value(); });
  addMissing(r, "DBGOTO", [](CallContext& c, Args a) {
    rdd::WorkArea& w = areaOf(c);
    if (a.empty() || !a[0].isNumeric()) return c.argError(1001);
    const int64_t n = a[0].asInteger();
    // Numbers outside uint32_t become record 0 instead of wrapping: 4294967297 would otherwise
    // turn into 1.
    w.goTo(n < 0 || n > int64_t(UINT32_MAX) ? 0 : uint32_t(n));
    return Value();
  });
  addMissing(r, "DBSKIP", [](CallContext& c, Args a) {
    // An omitted or NIL count skips one record forward.
    areaOf(c).skip(a.empty() || a[0].isNil() ? 1 : a[0].asInteger());
    return Value();
  });
  addMissing(r, "DBSEEK", [](CallContext& c, Args a) {
    rdd::WorkArea& w = areaOf(c);
    const bool soft = a.size() > 1 && a[1].asLogical();
    const bool last = a.size() > 2 && a[2].asLogical();
    return Value::logical(w.seek(a.empty() ? Value() : a[0], soft, last));
  });
  addMissing(r, "DBAPPEND", [](CallContext& c, Args a) {
    areaOf(c).append(a.empty() || a[0].isNil() || a[0].asLogical());
    return Value();
  });
  addMissing(r, "DBDELETE", [](CallContext& c, Args) { areaOf(c).deleteRecord(); return Value(); });
  addMissing(r, "DBRECALL", [](CallContext& c, Args) { areaOf(c).recall(); return Value(); });
  addMissing(r, "DBCOMMIT", [](CallContext& c, Args) { areaOf(c).flush(); return Value(); });
}

void registerAreaFunctionsOnce() {
  // A concurrent first caller waits here until the registration is complete.
  static std::once_flag once;
  std::call_once(once, [] { registerAreaFunctions(xbase::FunctionRegistry::global()); });
}

}  // namespace orva::vm
