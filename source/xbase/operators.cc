/*
 * Evaluates operators by the types of both operands. applyBinary() picks a function per operator,
 * which tries type pairs from the most specific to the most general and ends in typeError() when
 * none fits. Integer arithmetic stays exact while it can and moves to double on overflow. Equality
 * and ordering share relCompare(), which relies on compareStrings() and the thread's SET EXACT
 * state for strings. Errors go through raiseSubst(), whose return value becomes the result.
 */
#include "xbase/operators.h"

#include <cmath>
#include <cstring>

#include "xbase/codepage.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/numeric.h"
#include "xbase/settings.h"

namespace orva::xbase {

const char* binOpText(BinOp op) noexcept {
  switch (op) {
    case BinOp::Plus: return "+";
    case BinOp::Minus: return "-";
    case BinOp::Mult: return "*";
    case BinOp::Div: return "/";
    case BinOp::Mod: return "%";
    case BinOp::Power: return "^";
    case BinOp::Equal: return "=";
    case BinOp::ExactEqual: return "==";
    case BinOp::NotEqual: return "<>";
    case BinOp::Less: return "<";
    case BinOp::LessEq: return "<=";
    case BinOp::Greater: return ">";
    case BinOp::GreaterEq: return ">=";
    case BinOp::In: return "$";
  }
  // Reached only for a value outside the enum. A new operator needs a case here, in subCodeOf()
  // and in applyBinary().
  return "?";
}

namespace {

// These codes identify the operator in the error object and do not follow the enum's order, so
// they cannot be computed from it.
int subCodeOf(BinOp op) {
  switch (op) {
    case BinOp::Plus: return 1081;
    case BinOp::Minus: return 1082;
    case BinOp::Mult: return 1083;
    case BinOp::Div: return 1084;
    case BinOp::Mod: return 1085;
    case BinOp::Power: return 1088;
    case BinOp::ExactEqual: return 1070;
    case BinOp::Equal: return 1071;
    case BinOp::NotEqual: return 1072;
    case BinOp::Less: return 1073;
    case BinOp::LessEq: return 1074;
    case BinOp::Greater: return 1075;
    case BinOp::GreaterEq: return 1076;
    case BinOp::In: return 1109;
  }
  return 0;
}

void typeError(BinOp op, const Value& a, const Value& b, Value& out) {
  out = raiseSubst(argError(subCodeOf(op), binOpText(op), {a, b}));
}

// hb_itemPutNumType: decimals or a double operand give a double; else an integer if it fits.
void putNumType(double d, int dec, bool anyDouble, Value& out) {
  // `dec` is the number of decimals the result shows; the value itself is not rounded to it here.
  if (dec || anyDouble) {
    out = Value::numberDec(d, dec);
  } else if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18 && d == std::trunc(d)) {
    out = Value::integer(static_cast<int64_t>(d));
  } else {
    out = Value::number(d);
  }
}

int64_t toDays(const Value& v) { return v.asInteger(); }

void putTimestamp(int64_t totalMillis, Value& out) {
  int64_t j = totalMillis / kMillisPerDay;
  int64_t ms = totalMillis % kMillisPerDay;
  // C++ division truncates toward zero, but the time of day must not be negative: a total of -1
  // becomes day -1 with kMillisPerDay - 1 milliseconds.
  if (ms < 0) {
    ms += kMillisPerDay;
    --j;
  }
  out = Value::timestamp(static_cast<int32_t>(j), static_cast<int32_t>(ms));
}

int64_t tsMillis(const Value& v) { return int64_t(v.julian()) * kMillisPerDay + v.millis(); }

// A number of days as the runtime adds it to a time stamp: whole days, and the fraction (half a
// millisecond added) truncated to milliseconds toward zero.
int64_t daysToMillis(double days) {
  double whole;
  // The half millisecond keeps a product just below a whole millisecond from losing one: 1.5 days
  // gives whole 1 and a fraction that truncates to exactly half of kMillisPerDay.
  const double frac = std::modf(days + 0.5 / kMillisPerDay, &whole);
  return static_cast<int64_t>(whole) * kMillisPerDay + static_cast<int64_t>(frac * kMillisPerDay);
}

void plus(const Value& a, const Value& b, Value& out) {
  if (a.isInteger() && b.isInteger()) {
    int64_t r;
    // The builtin reports overflow without the undefined behaviour of a signed addition that
    // overflows; the sum is then redone in double, which may lose low digits.
    if (!__builtin_add_overflow(a.asInteger(), b.asInteger(), &r)) {
      out = Value::integer(r);
    } else {
      const double d = static_cast<double>(a.asInteger()) + static_cast<double>(b.asInteger());
      out = Value::numberDec(d, 0);
    }
  } else if (a.isNumeric() && b.isNumeric()) {
    // The result shows as many decimals as the more precise operand: 1.25 + 2.5 has two.
    putNumType(a.asDouble() + b.asDouble(), std::max(a.decimals(), b.decimals()), a.isDouble() || b.isDouble(), out);
  } else if (a.isString() && b.isString()) {
    const size_t la = a.strLen(), lb = b.strLen();
    Value r = Value::stringOfSize(la + lb);
    char* p = r.mutableData(la + lb);
    // An empty view may have a null data pointer, which memcpy must not get even for zero bytes.
    if (la) std::memcpy(p, a.str().data(), la);
    if (lb) std::memcpy(p + la, b.str().data(), lb);
    out = std::move(r);
  } else if (a.isDate() && b.isDate()) {
    // Adds the two day numbers, in 64 bits before narrowing.
    out = Value::date(static_cast<int32_t>(int64_t(a.julian()) + b.julian()));
  } else if (a.isDate() && b.isNumeric()) {
    out = Value::date(static_cast<int32_t>(a.julian() + toDays(b)));
  } else if (a.isNumeric() && b.isDate()) {
    out = Value::date(static_cast<int32_t>(toDays(a) + b.julian()));
  } else if (a.isTimestamp() && b.isNumeric()) {
    putTimestamp(tsMillis(a) + daysToMillis(b.asDouble()), out);
  } else if (a.isNumeric() && b.isTimestamp()) {
    putTimestamp(tsMillis(b) + daysToMillis(a.asDouble()), out);
  } else if (a.isDateTime() && b.isDateTime()) {
    putTimestamp(tsMillis(a) + tsMillis(b), out);
  } else {
    typeError(BinOp::Plus, a, b, out);
  }
}

void minus(const Value& a, const Value& b, Value& out) {
  if (a.isInteger() && b.isInteger()) {
    int64_t r;
    if (!__builtin_sub_overflow(a.asInteger(), b.asInteger(), &r)) {
      out = Value::integer(r);
    } else {
      out = Value::numberDec(static_cast<double>(a.asInteger()) - static_cast<double>(b.asInteger()), 0);
    }
  } else if (a.isNumeric() && b.isNumeric()) {
    putNumType(a.asDouble() - b.asDouble(), std::max(a.decimals(), b.decimals()), a.isDouble() || b.isDouble(), out);
  } else if (a.isString() && b.isString()) {
    const std::string_view sa = a.str(), sb = b.str();
    size_t kept = sa.size();
    while (kept && sa[kept - 1] == ' ') --kept;
    Value r = Value::stringOfSize(sa.size() + sb.size());
    char* p = r.mutableData(sa.size() + sb.size());
    if (kept) std::memcpy(p, sa.data(), kept);
    if (!sb.empty()) std::memcpy(p + kept, sb.data(), sb.size());
    // Fills the space of the blanks dropped from the left operand, so every byte of the new string
    // is written.
    std::memset(p + kept + sb.size(), ' ', sa.size() - kept);
    out = std::move(r);
  } else if (a.isDate() && b.isDate()) {
    // Unlike date plus date, the difference is a plain count of days. A number minus a date has no
    // branch and raises the type error.
    out = Value::integer(int64_t(a.julian()) - b.julian());
  } else if (a.isDate() && b.isNumeric()) {
    out = Value::date(static_cast<int32_t>(a.julian() - toDays(b)));
  } else if (a.isTimestamp() && b.isNumeric()) {
    putTimestamp(tsMillis(a) + daysToMillis(-b.asDouble()), out);
  } else if (a.isDateTime() && b.isDateTime()) {
    const int64_t diff = tsMillis(a) - tsMillis(b);
    // Exactly two days apart gives the integer 2; twelve hours apart gives the double 0.5.
    if (diff % kMillisPerDay == 0) out = Value::integer(diff / kMillisPerDay);
    else out = Value::numberDec(static_cast<double>(diff) / kMillisPerDay, 6);  // a time difference keeps 6 decimals
  } else {
    typeError(BinOp::Minus, a, b, out);
  }
}

void mult(const Value& a, const Value& b, Value& out) {
  if (a.isInteger() && b.isInteger()) {
    int64_t r;
    if (!__builtin_mul_overflow(a.asInteger(), b.asInteger(), &r)) {
      out = Value::integer(r);
    } else {
      out = Value::numberDec(static_cast<double>(a.asInteger()) * static_cast<double>(b.asInteger()), 0);
    }
  } else if (a.isNumeric() && b.isNumeric()) {
    // Decimals add up in a product: 1.5 * 2.25 shows three, 3.375.
    putNumType(a.asDouble() * b.asDouble(), a.decimals() + b.decimals(), a.isDouble() || b.isDouble(), out);
  } else {
    typeError(BinOp::Mult, a, b, out);
  }
}

void zeroDivide(int subCode, const Value& a, const Value& b, Value& out) {
  // `subCode` also selects the operator text: 1340 is division, and the other code passed in,
  // 1341, is modulus.
  RuntimeError e(EG_ZERODIV, subCode, subCode == 1340 ? "/" : "%");
  e.canSubstitute = true;
  e.withArgs({a, b});
  out = raiseSubst(std::move(e));
}

void divide(const Value& a, const Value& b, Value& out) {
  if (a.isInteger() && b.isInteger()) {
    const int64_t d = b.asInteger();
    if (d == 0) return zeroDivide(1340, a, b, out);
    const int64_t n = a.asInteger();
    // INT64_MIN / -1 does not fit in 64 bits, and even the remainder is undefined, so that pair is
    // tested before n % d. Otherwise an exact quotient stays an integer (6 / 3 is 2) and the rest
    // become doubles (7 / 2 is 3.5).
    if (!(n == INT64_MIN && d == -1) && n % d == 0) out = Value::integer(n / d);
    else out = Value::number(static_cast<double>(n) / static_cast<double>(d));
  } else if (a.isNumeric() && b.isNumeric()) {
    const double d = b.asDouble();
    if (d == 0.0) return zeroDivide(1340, a, b, out);
    out = Value::number(a.asDouble() / d);
  } else {
    typeError(BinOp::Div, a, b, out);
  }
}

void modulus(const Value& a, const Value& b, Value& out) {
  if (a.isInteger() && b.isInteger()) {
    const int64_t d = b.asInteger();
    if (d == 0) return zeroDivide(1341, a, b, out);
    const int64_t n = a.asInteger();
    // A divisor of -1 leaves no remainder and is answered directly, because INT64_MIN % -1 is
    // undefined. The result is a double even for two integers, and its sign follows the dividend:
    // -7 % 3 is -1.
    out = Value::number(d == -1 ? 0.0 : static_cast<double>(n % d));
  } else if (a.isNumeric() && b.isNumeric()) {
    const double d = b.asDouble();
    if (d == 0.0) return zeroDivide(1341, a, b, out);
    // fmod() also takes the dividend's sign, so both branches agree on negative numbers.
    out = Value::number(std::fmod(a.asDouble(), d));
  } else {
    typeError(BinOp::Mod, a, b, out);
  }
}

void power(const Value& a, const Value& b, Value& out) {
  // Infinity or NaN from pow() raises no error here; formatNumber() prints such a value as
  // asterisks.
  if (a.isNumeric() && b.isNumeric()) out = Value::number(std::pow(a.asDouble(), b.asDouble()));
  else typeError(BinOp::Power, a, b, out);
}

// Relational compare of two values of comparable types; returns false (and raises) otherwise.
// Result in `cmp`: <0, 0, >0.
bool relCompare(BinOp op, const Value& a, const Value& b, int& cmp, bool forceExact) {
  if (a.isString() && b.isString()) {
    cmp = compareStrings(a.str(), b.str(), forceExact);
    return true;
  }
  // Two integers are compared without going through double, which would make neighbours beyond
  // 2^53 look equal.
  if (a.isInteger() && b.isInteger()) {
    cmp = a.asInteger() < b.asInteger() ? -1 : a.asInteger() > b.asInteger() ? 1 : 0;
    return true;
  }
  if (a.isNumeric() && b.isNumeric()) {
    const double x = a.asDouble(), y = b.asDouble();
    cmp = x < y ? -1 : x > y ? 1 : 0;
    return true;
  }
  if (a.isDateTime() && b.isDateTime()) {
    if (a.julian() != b.julian()) {
      cmp = a.julian() < b.julian() ? -1 : 1;
    } else if (a.isTimestamp() && b.isTimestamp()) {
      cmp = a.millis() < b.millis() ? -1 : a.millis() > b.millis() ? 1 : 0;
    } else {
      cmp = 0;
    }
    return true;
  }
  if (a.isLogical() && b.isLogical()) {
    // Makes .F. less than .T.
    cmp = int(a.asLogical()) - int(b.asLogical());
    return true;
  }
  (void)op;
  // `cmp` is left as it was; equality() and relational() must check the result and raise the type
  // error themselves.
  return false;
}

void equality(BinOp op, const Value& a, const Value& b, Value& out) {
  const bool ne = op == BinOp::NotEqual;
  // Nil can be compared for equality with any type without an error: NIL = 5 is .F. and NIL <> 5
  // is .T. The ordering operators have no such rule, so NIL < 5 raises.
  if (a.isNil() || b.isNil()) {
    const bool eq = a.isNil() && b.isNil();
    out = Value::logical(ne ? !eq : eq);
    return;
  }
  if (op == BinOp::ExactEqual) {
    if (a.isString() && b.isString()) {
      // Compares bytes, without SET EXACT or the codepage, so "A" == "A " is .F.
      out = Value::logical(a.str() == b.str());
      return;
    }
    // Identity, not contents: two separate arrays with equal elements are different. With = or <>
    // such operands reach typeError().
    if ((a.isArray() && b.isArray()) || (a.isHash() && b.isHash()) || (a.isBlock() && b.isBlock())) {
      out = Value::logical(a.objectId() == b.objectId());
      return;
    }
  }
  // Other types under == are compared as under =, so the integer 1 equals the double 1.0.
  int cmp = 0;
  if (relCompare(op, a, b, cmp, false)) {
    out = Value::logical(ne ? cmp != 0 : cmp == 0);
    return;
  }
  typeError(op, a, b, out);
}

void relational(BinOp op, const Value& a, const Value& b, Value& out) {
  int cmp = 0;
  if (!relCompare(op, a, b, cmp, false)) return typeError(op, a, b, out);
  bool r = false;
  switch (op) {
    case BinOp::Less: r = cmp < 0; break;
    case BinOp::LessEq: r = cmp <= 0; break;
    case BinOp::Greater: r = cmp > 0; break;
    case BinOp::GreaterEq: r = cmp >= 0; break;
    default: break;
  }
  out = Value::logical(r);
}

void instring(const Value& a, const Value& b, Value& out) {
  if (a.isString() && b.isString()) {
    const std::string_view needle = a.str(), hay = b.str();
    // find() reports an empty needle at position 0, so the explicit test is what makes "" $ "ABC"
    // .F.
    out = Value::logical(!needle.empty() && hay.find(needle) != std::string_view::npos);
  } else if (b.isHash() && HashData::validKey(a)) {
    out = Value::logical(b.hashData()->find(a) != nullptr);
  } else {
    typeError(BinOp::In, a, b, out);
  }
}

}  // namespace

int compareStrings(std::string_view a, std::string_view b, bool forceExact) {
  const bool exact = threadSettings().exact;
  // Blanks are dropped only until the lengths match, so at most one side gets shorter: "AB  " and
  // "AB" become equal, while "AB  " against "ABC" loses just one blank.
  if (exact && !forceExact) {
    while (a.size() > b.size() && a.back() == ' ') a.remove_suffix(1);
    while (b.size() > a.size() && b.back() == ' ') b.remove_suffix(1);
  }
  const bool fullExact = exact || forceExact;
  // Runs after the trimming, which can empty a string of blanks.
  if (a.empty() || b.empty()) {
    if (a.size() == b.size()) return 0;
    if (fullExact) return a.size() < b.size() ? -1 : 1;
    // Without exact comparison the operand order matters: "ABC" = "" is .T., but "" = "ABC" is .F.
    return b.empty() ? 0 : -1;
  }
  return activeCodepage().compare(a, b, fullExact);
}

void applyBinary(BinOp op, const Value& a, const Value& b, Value& out) {
  // There is no default: a value outside the enum would leave `out` unchanged.
  switch (op) {
    case BinOp::Plus: return plus(a, b, out);
    case BinOp::Minus: return minus(a, b, out);
    case BinOp::Mult: return mult(a, b, out);
    case BinOp::Div: return divide(a, b, out);
    case BinOp::Mod: return modulus(a, b, out);
    case BinOp::Power: return power(a, b, out);
    case BinOp::Equal:
    case BinOp::ExactEqual:
    case BinOp::NotEqual: return equality(op, a, b, out);
    case BinOp::Less:
    case BinOp::LessEq:
    case BinOp::Greater:
    case BinOp::GreaterEq: return relational(op, a, b, out);
    case BinOp::In: return instring(a, b, out);
  }
}

void applyNegate(const Value& a, Value& out) {
  if (a.isInteger()) {
    const int64_t i = a.asInteger();
    // The positive counterpart of INT64_MIN, 2^63, does not fit in int64_t, so the result becomes
    // a double.
    if (i == INT64_MIN) out = Value::numberDec(-static_cast<double>(i), 0);
    else out = Value::integer(-i);
  } else if (a.isDouble()) {
    const double d = -a.asDouble();
    // The width is worked out anew because its limits differ by sign: 9999999999 gets 10, but
    // -9999999999 gets 20. The operand's decimals are kept.
    out = Value::number(d, defaultDoubleWidth(d), a.decimals());
  } else {
    out = raiseSubst(argError(1080, "-", {a}));
  }
}

void applyNot(const Value& a, Value& out) {
  if (a.isLogical()) out = Value::logical(!a.asLogical());
  else out = raiseSubst(argError(1077, ".NOT.", {a}));
}

}  // namespace orva::xbase
