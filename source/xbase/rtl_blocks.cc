// Codeblock functions: BREAK, PCOUNT, FIELDBLOCK/FIELDWBLOCK (a block that reads or, given a
// value, writes a field), HB_MACROBLOCK (a block of a text) and HB_EXECFROMARRAY.
#include <cctype>

#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/record_source.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

bool plainName(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char ch : s)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
  return !std::isdigit(static_cast<unsigned char>(s[0]));
}

// {|v| IIF(PCOUNT() == 0, <field>, <field> := v)} for `field` as an expression text.
Value fieldBlock(const std::string& field) {
  return Expression::compile("{|_v| IIF(PCOUNT() == 0, " + field + ", " + field + " := _v)}").eval(nullptr);
}

}  // namespace

void registerBlockFunctions(FunctionRegistry& r) {
  r.add("BREAK", [](CallContext&, Args a) -> Value { throw BreakSignal(argAt(a, 0)); });
  r.add("PCOUNT", [](CallContext&, Args) { return Value::integer(0); });  // inside a block the evaluator answers
  r.add("FIELDBLOCK", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString() || !c.area()) return Value();
    std::string_view name = a[0].str();
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!plainName(name) || c.area()->fieldIndex(name) == 0) return Value();
    return fieldBlock("FIELD->" + std::string(name));
  });
  r.add("FIELDWBLOCK", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric() || !c.area()) return Value();
    std::string_view name = a[0].str();
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const int64_t areaNo = intParam(a[1]);
    RecordSource* target = c.area()->areaByNumber(static_cast<int>(areaNo));
    if (!plainName(name) || !target || target->fieldIndex(name) == 0) return Value();
    return fieldBlock(std::to_string(areaNo) + "->" + std::string(name));
  });
  // HB_MACROBLOCK(text): the block "{|| text}"; NIL for anything that does not compile.
  r.add("HB_MACROBLOCK", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value();
    Expression e;
    if (!Expression::tryCompile("{||" + std::string(a[0].str()) + "}", e)) return Value();
    return e.eval(nullptr);
  });
  // HB_EXECFROMARRAY(block | name | symbol, arguments)
  r.add("HB_EXECFROMARRAY", [](CallContext& c, Args a) -> Value {
    const Value& what = argAt(a, 0);
    std::vector<Value> params;
    if (argAt(a, 1).isArray()) params = a[1].arrayData()->items;
    if (what.isBlock()) return c.evalBlock(what, params);
    if (what.isString() || what.isSymbol()) return FunctionRegistry::global().call(what.str(), params, c.area());
    return c.argError(1099);
  });
}

}  // namespace orva::xbase
