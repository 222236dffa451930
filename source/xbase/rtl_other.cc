// Numeric, date, work-area and miscellaneous functions of the runtime library.
#include <cmath>
#include <ctime>
#include <random>

#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/numeric.h"
#include "xbase/operators.h"
#include "xbase/record_source.h"
#include "xbase/rtl.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

// A missing argument reads as one shared NIL, so a handler can test the type of an optional
// parameter without looking at the argument count first. The fallback is static because callers
// keep the returned reference.
const Value& arg(Args a, size_t i) {
  static const Value nil;
  return i < a.size() ? a[i] : nil;
}

Value str(std::string_view s) { return Value::string(s); }

// Both arguments must be of one kind: numbers, dates or time stamps, or logicals; any other pair
// ends in the argument error. On a tie the first argument comes back as it was passed, so MAX(1,
// 1.0) is the integer 1.
Value minMax(CallContext& c, Args a, bool isMax) {
  const Value& x = arg(a, 0);
  const Value& y = arg(a, 1);
  const int sub = isMax ? 1093 : 1092;
  if (x.isNumeric() && y.isNumeric()) {
    bool firstWins;
    // Integers are compared as integers because doubles cannot tell neighbours apart above 2^53:
    // 9007199254740993 and 9007199254740992 would tie.
    if (x.isInteger() && y.isInteger()) firstWins = isMax ? x.asInteger() >= y.asInteger() : x.asInteger() <= y.asInteger();
    else firstWins = isMax ? x.asDouble() >= y.asDouble() : x.asDouble() <= y.asDouble();
    return firstWins ? x : y;
  }
  if (x.isDateTime() && y.isDateTime()) {
    // Day and time become one millisecond count, so a date and a time stamp compare on the same
    // scale. The day is widened before the multiplication, since the product does not fit in 32
    // bits.
    const int64_t a1 = int64_t(x.julian()) * kMillisPerDay + x.millis();
    const int64_t b1 = int64_t(y.julian()) * kMillisPerDay + y.millis();
    return (isMax ? a1 >= b1 : a1 <= b1) ? x : y;
  }
  if (x.isLogical() && y.isLogical()) {
    // True counts as the greater value, which makes the maximum an OR and the minimum an AND.
    return Value::logical(isMax ? (x.asLogical() || y.asLogical()) : (x.asLogical() && y.asLogical()));
  }
  return c.argError(sub);
}


}  // namespace

void registerNumericFunctions(FunctionRegistry& r) {
  r.add("ABS", [](CallContext& c, Args a) -> Value {
    const Value& v = arg(a, 0);
    if (v.isInteger()) {
      const int64_t i = v.asInteger();
      // INT64_MIN has no positive counterpart in 64 bits and negating it would overflow, so this
      // one value is answered as a double.
      if (i == INT64_MIN) return Value::numberDec(-static_cast<double>(i), 0);
      return Value::integer(i < 0 ? -i : i);
    }
    if (v.isDouble()) return Value::numberDec(v.asDouble() < 0 ? -v.asDouble() : v.asDouble(), v.decimals());  // -0.0 stays
    return c.argError(1089);
  });
  r.add("INT", [](CallContext& c, Args a) -> Value {
    const Value& v = arg(a, 0);
    if (v.isInteger()) return v;
    if (!v.isDouble()) return c.argError(1090);
    const double t = std::trunc(v.asDouble());
    // The bounds are -2^63 and 2^63, the upper one excluded because it is a double that no int64_t
    // can hold. Casting a value outside them is undefined; such a value, or a NaN, stays a double
    // below.
    if (t >= -9.2233720368547758e18 && t < 9.2233720368547758e18) {
      const auto i = static_cast<int64_t>(t);
      // The source's display width is carried over unless it is 20 or more; then the width is
      // worked out from the integer itself.
      return Value::integer(i, v.width() >= 20 ? constantIntWidth(i) : v.width());
    }
    return Value::number(t, v.width(), 0);
  });
  // The type of the result follows the number of places: a positive count gives a double with that
  // many decimals, zero or a negative count gives an integer whenever the rounded value fits.
  r.add("ROUND", [](CallContext& c, Args a) -> Value {
    const Value& v = arg(a, 0);
    if (!v.isNumeric() || !arg(a, 1).isNumeric()) return c.argError(1094);
    const int dec = static_cast<int>(arg(a, 1).asInteger());
    // Returned without the detour through a double, which would lose digits of integers above
    // 2^53.
    if (dec == 0 && v.isInteger()) return Value::integer(v.asInteger());
    const double d = roundNumber(v.asDouble(), dec);
    if (dec > 0) return Value::numberDec(d, dec);
    if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) return Value::integer(static_cast<int64_t>(d));
    return Value::numberDec(d, 0);
  });
  r.add("MOD", [](CallContext&, Args a) -> Value {
    const Value& x = arg(a, 0);
    const Value& y = arg(a, 1);
    if (!x.isNumeric() || !y.isNumeric()) {
      RuntimeError e = argError(1085, "%", {x, y});
      return raiseSubst(std::move(e));
    }
    const double n = x.asDouble(), b = y.asDouble();
    if (b == 0) {
      RuntimeError e(EG_ZERODIV, 1341, "%");
      e.canSubstitute = true;
      e.withArgs(std::vector<Value>(a.begin(), a.end()));
      raiseSubst(std::move(e));
      return x;  // a substituted zero divisor gives the dividend back, as the runtime's MOD()
    }
    double res = std::fmod(n, b);
    // fmod() takes the sign of the dividend, while the result here takes the sign of the divisor.
    // MOD(-7, 3) gets -1 from fmod() and becomes 2; MOD(7, -3) gets 1 and becomes -2. A zero
    // remainder must be left alone, or MOD(-6, 3) would answer 3.
    if (res != 0 && (n > 0 ? b < 0 : b > 0)) res += b;
    return Value::number(res);
  });
  r.add("MAX", [](CallContext& c, Args a) { return minMax(c, a, true); });
  r.add("MIN", [](CallContext& c, Args a) { return minMax(c, a, false); });
  r.add("LOG", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isNumeric()) return c.argError(1095);
    const double d = arg(a, 0).asDouble();
    // Zero and negative numbers answer minus infinity without raising an error.
    return Value::number(d > 0 ? std::log(d) : -HUGE_VAL);
  });
  r.add("EXP", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isNumeric()) return c.argError(1096);
    const double d = std::exp(arg(a, 0).asDouble());
    // A result too large for a double, as for EXP(1000), is answered as 0 and not as infinity.
    return Value::number(std::isfinite(d) ? d : 0.0);
  });
  r.add("SQRT", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isNumeric()) return c.argError(1097);
    const double d = arg(a, 0).asDouble();
    return Value::number(d > 0 ? std::sqrt(d) : 0.0);
  });
  r.add("HB_NTOS", [](CallContext&, Args a) -> Value {
    if (!arg(a, 0).isNumeric()) return str("");
    return str(numberText(arg(a, 0)));
  });
  r.add("HB_RANDOM", [](CallContext&, Args a) -> Value {
    // Each thread seeds its own generator on its first call, so calls share no state and need no
    // lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    // The draw u is scaled by the argument count: none gives 0 to 1, one gives 0 to that number,
    // two give the range between them. With u = 0.25, HB_RANDOM(10, 20) is 12.5.
    if (a.size() >= 2) {
      const double lo = arg(a, 0).asDouble(), hi = arg(a, 1).asDouble();
      return Value::number(lo + u * (hi - lo));
    }
    if (a.size() == 1) return Value::number(u * arg(a, 0).asDouble());
    return Value::number(u);
  });
}

void registerAreaFunctions(FunctionRegistry& r) {
  r.add("RECNO", [](CallContext& c, Args) { return Value::integer(c.area() ? c.area()->recno() : 0); });
  r.add("DELETED", [](CallContext& c, Args) { return Value::logical(c.area() && c.area()->deleted()); });
  auto lastrec = [](CallContext& c, Args) { return Value::integer(c.area() ? c.area()->lastRec() : 0); };
  r.add("RECCOUNT", lastrec);
  r.add("LASTREC", lastrec);
  r.add("FOUND", [](CallContext& c, Args) { return Value::logical(c.area() && c.area()->found()); });
  // Without a current area both EOF() and BOF() are true, so a loop that runs until EOF() ends at
  // once; the other status functions answer false or 0.
  r.add("EOF", [](CallContext& c, Args) { return Value::logical(!c.area() || c.area()->eof()); });
  r.add("BOF", [](CallContext& c, Args) { return Value::logical(!c.area() || c.area()->bof()); });
  r.add("FCOUNT", [](CallContext& c, Args) { return Value::integer(c.area() ? c.area()->fieldCount() : 0); });
  r.add("FIELDNAME", [](CallContext& c, Args a) -> Value {
    const int64_t n = arg(a, 0).asInteger();
    // Field numbers start at 1. A number outside the table, or no current area, gives an empty
    // name and no error.
    if (!c.area() || n < 1 || n > c.area()->fieldCount()) return str("");
    return str(c.area()->fieldName(static_cast<int>(n)));
  });
  r.add("FIELD", [](CallContext& c, Args a) -> Value {
    const int64_t n = arg(a, 0).asInteger();
    if (!c.area() || n < 1 || n > c.area()->fieldCount()) return str("");
    return str(c.area()->fieldName(static_cast<int>(n)));
  });
  r.add("FIELDPOS", [](CallContext& c, Args a) -> Value {
    if (!c.area() || !arg(a, 0).isString()) return Value::integer(0);
    // Only the view is narrowed while trimming; the caller's text is neither copied nor changed.
    std::string_view name = arg(a, 0).str();
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    return Value::integer(c.area()->fieldIndex(name));
  });
  r.add("FIELDGET", [](CallContext& c, Args a) -> Value {
    if (!c.area() || !arg(a, 0).isNumeric()) return Value();
    const int64_t n = arg(a, 0).asInteger();
    if (n < 1 || n > c.area()->fieldCount()) return Value();
    Value v;
    c.area()->getField(static_cast<int>(n), v);
    v.own();
    return v;
  });
  r.add("FIELDPUT", [](CallContext& c, Args a) -> Value {
    if (!c.area() || !arg(a, 0).isNumeric()) return Value();
    const int64_t n = arg(a, 0).asInteger();
    if (n < 1 || n > c.area()->fieldCount()) return Value();
    c.area()->putField(static_cast<int>(n), arg(a, 1));
    // Answers the value that was passed, not one read back from the field, so a change made while
    // storing it would not show here.
    return arg(a, 1);
  });
  // ALIAS([n]): the alias of area n (the current one by default), "" for an unused area.
  r.add("ALIAS", [](CallContext& c, Args a) -> Value {
    RecordSource* target = c.area();
    // Other areas are reached through the current one, so without a current area even ALIAS(n) is
    // empty. Area 0 means the current area.
    if (target && arg(a, 0).isNumeric() && arg(a, 0).asInteger() != 0) target = target->areaByNumber(static_cast<int>(arg(a, 0).asInteger()));
    return str(target ? target->alias() : std::string_view());
  });
  r.add("USED", [](CallContext& c, Args) { return Value::logical(c.area() != nullptr); });
  r.add("DBF", [](CallContext& c, Args) { return str(c.area() ? c.area()->tableName() : std::string_view()); });
  r.add("SELECT", [](CallContext& c, Args a) -> Value {
    if (!c.area()) return Value::integer(0);
    if (arg(a, 0).isString()) {
      RecordSource* other = c.area()->areaByAlias(arg(a, 0).str());
      return Value::integer(other ? other->areaNumber() : 0);
    }
    if (arg(a, 0).isNumeric()) return Value::integer(0);  // SELECT(n) asks for an alias, which a number is not
    return Value::integer(c.area()->areaNumber());
  });
  r.add("HEADER", [](CallContext& c, Args) { return Value::integer(c.area() ? c.area()->headerSize() : 0); });
  r.add("RECSIZE", [](CallContext& c, Args) { return Value::integer(c.area() ? c.area()->recordSize() : 0); });
}

void registerMiscFunctions(FunctionRegistry& r) {
  r.add("VALTYPE", [](CallContext&, Args a) { return str(std::string(1, arg(a, 0).typeLetter())); });
  // Unlike VALTYPE, which looks at a value already computed, this takes the text of an expression
  // and has typeOf() judge it with the current area at hand.
  r.add("TYPE", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(1121);
    return str(typeOf(arg(a, 0).str(), c.area()));
  });
  r.add("EMPTY", [](CallContext&, Args a) -> Value {
    const Value& v = arg(a, 0);
    switch (v.type()) {
      case Type::Nil: return Value::logical(true);
      case Type::Logical: return Value::logical(!v.asLogical());
      case Type::Integer: return Value::logical(v.asInteger() == 0);
      case Type::Double: return Value::logical(v.asDouble() == 0);
      case Type::String:
        // Blanks, tabs, CR and LF count as nothing; a single other byte, even CHR(0), makes the
        // text non-empty.
        for (char ch : v.str())
          if (!(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')) return Value::logical(false);
        return Value::logical(true);
      case Type::Date: return Value::logical(v.julian() == 0);
      // Both parts must be zero, so a time without a date is not empty.
      case Type::Timestamp: return Value::logical(v.julian() == 0 && v.millis() == 0);
      case Type::Array: return Value::logical(v.arrayData()->items.empty());
      case Type::Hash: return Value::logical(v.hashData()->size() == 0);
      case Type::Symbol: return Value::logical(false);
      case Type::Block: return Value::logical(false);
    }
    return Value::logical(false);
  });
  r.add("EVAL", [](CallContext& c, Args a) -> Value {
    if (a.empty()) {
      RuntimeError e(EG_NOMETHOD, 1004, "EVAL");
      e.canSubstitute = true;
      return raiseSubst(std::move(e));
    }
    // The first argument is the block and the rest become its parameters; with one argument the
    // remaining span is empty.
    return c.evalBlock(a[0], a.subspan(1));
  });
  r.add("HB_DEFAULT", [](CallContext&, Args) { return Value(); });
  // Builds a handler that accepts either of two types; a test for one type passes it twice. The
  // types are captured by value because the handler runs long after this call has returned.
  auto isType = [](Type t1, Type t2) {
    return [t1, t2](CallContext&, Args a) { return Value::logical(arg(a, 0).type() == t1 || arg(a, 0).type() == t2); };
  };
  r.add("HB_ISSTRING", isType(Type::String, Type::String));
  r.add("HB_ISNUMERIC", isType(Type::Integer, Type::Double));
  r.add("HB_ISLOGICAL", isType(Type::Logical, Type::Logical));
  r.add("HB_ISDATE", isType(Type::Date, Type::Date));
  r.add("HB_ISDATETIME", isType(Type::Date, Type::Timestamp));
  r.add("HB_ISTIMESTAMP", isType(Type::Timestamp, Type::Timestamp));
  r.add("HB_ISARRAY", isType(Type::Array, Type::Array));
  r.add("HB_ISHASH", isType(Type::Hash, Type::Hash));
  r.add("HB_ISBLOCK", isType(Type::Block, Type::Block));
  // A missing argument passes this test too, since arg() reads it as NIL.
  r.add("HB_ISNIL", isType(Type::Nil, Type::Nil));
}

}  // namespace orva::xbase
