// Type tests beyond VALTYPE/TYPE/EMPTY: the HB_IS* functions that look past the value's type
// letter (memo or not, objects, symbols, hash keys, things EVAL can run), HB_ISNULL,
// HB_DEFAULTVALUE and ERRORNEW.
#include "xbase/error.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

Value test(bool b) { return Value::logical(b); }

bool isObject(const Value& v) { return v.isArray() && v.arrayData()->objectClass != nullptr; }

}  // namespace

void registerTypeFunctions(FunctionRegistry& r) {
  r.add("HB_ISCHAR", [](CallContext&, Args a) { return test(argAt(a, 0).isString() && !argAt(a, 0).isMemo()); });
  r.add("HB_ISMEMO", [](CallContext&, Args a) { return test(argAt(a, 0).isMemo()); });
  r.add("HB_ISOBJECT", [](CallContext&, Args a) { return test(isObject(argAt(a, 0))); });
  r.add("HB_ISPOINTER", [](CallContext&, Args) { return test(false); });  // no pointer values in expressions
  r.add("HB_ISSYMBOL", [](CallContext&, Args a) { return test(argAt(a, 0).isSymbol()); });
  r.add("HB_ISHASHKEY", [](CallContext&, Args a) { return test(HashData::validKey(argAt(a, 0))); });
  r.add("HB_ISEVALITEM", [](CallContext&, Args a) { return test(argAt(a, 0).isBlock() || argAt(a, 0).isSymbol()); });
  // HB_ISNULL(): an empty string, array or hash; other types are an argument error.
  r.add("HB_ISNULL", [](CallContext& c, Args a) -> Value {
    const Value& v = argAt(a, 0);
    if (v.isString()) return test(v.strLen() == 0);
    if (v.isArray()) return test(v.arrayData()->items.empty());
    if (v.isHash()) return test(v.hashData()->size() == 0);
    return c.argError(1111);
  });
  // HB_DEFAULTVALUE(x, default): x when it has the default's type, else the default.
  r.add("HB_DEFAULTVALUE", [](CallContext&, Args a) -> Value {
    const Value& x = argAt(a, 0);
    const Value& d = argAt(a, 1);
    return x.typeLetter() == d.typeLetter() ? x : d;
  });
  // An error object (for VALTYPE() and HB_ISOBJECT()); its fields are not modelled.
  r.add("ERRORNEW", [](CallContext&, Args) -> Value {
    Value e = Value::array();
    e.arrayData()->objectClass = std::make_unique<ArrayData::ObjectClass>(ArrayData::ObjectClass{"ERROR", "ERRORNEW"});
    return e;
  });
}

}  // namespace orva::xbase
