// Conversions between values and text: HB_VALTOSTR, HB_CSTR, HB_VALTOEXP/HB_STRTOEXP (text
// that compiles back to the value), HB_NTOC, HB_VAL, HB_STRFORMAT (printf-like), HB_NUMTOHEX,
// HB_HEXTONUM and LENNUM.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/numeric.h"
#include "xbase/rtl.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

// A number as SET FIXED shows it: with SET DECIMALS decimals, integers too.
Value fixedNumber(const Value& v) {
  // Only the decimal count is replaced; value and width come from the number itself, so an integer
  // such as 5 with decimals set to 2 goes on to formatting as a two-decimal number.
  return Value::number(v.asDouble(), v.width(), threadSettings().decimals);
}

std::string stringLiteral(std::string_view s, bool forceEscaped) {
  // The escaped form is used when the caller asks for it or when a byte below 0x20 occurs, since
  // the quoted forms further down copy their bytes unchanged.
  bool control = forceEscaped;
  // Iterating as unsigned char matters: with a signed char, bytes from 0x80 up would be negative
  // and count as control characters.
  for (unsigned char ch : s)
    if (ch < 0x20) control = true;
  if (control) {
    std::string out = "e\"";
    char buf[8];
    for (unsigned char ch : s) {
      switch (ch) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          if (ch < 0x20) {
            // Three octal digits are always written so that a digit following in the text is not
            // read as part of the escape: byte 1 followed by "2" becomes \0012.
            std::snprintf(buf, sizeof buf, "\\%03o", ch);
            out += buf;
          } else {
            out.push_back(static_cast<char>(ch));
          }
      }
    }
    return out + "\"";
  }
  // Without control characters the delimiter is picked by what the text contains: double quotes
  // first, then single quotes if a double quote occurs, and brackets when both kinds occur. So say
  // "hi" comes out in single quotes.
  if (s.find('"') == std::string_view::npos) return "\"" + std::string(s) + "\"";
  if (s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
  return "[" + std::string(s) + "]";
}

// Builds the source text recursively. Arrays and hashes call back here for their elements with
// depth one higher, while the scalar types end the recursion.
std::string valueExpression(const Value& v, int depth) {
  switch (v.type()) {
    case Type::Nil: return "NIL";
    case Type::Logical: return v.asLogical() ? ".T." : ".F.";
    case Type::Integer:
    case Type::Double: return numberText(v);
    case Type::String: return stringLiteral(v.str(), false);
    // Day number 0 is the empty date and gets eight zeros directly, without going through dtos.
    case Type::Date: return "0d" + (v.julian() == 0 ? std::string("00000000") : dtos(v.julian()));
    case Type::Timestamp: return "t\"" + timestampToIso(v.julian(), v.millis()) + "\"";
    case Type::Array: {
      // The depth limit ends the recursion for an array that contains itself; anything nested
      // deeper than 64 levels is written as an empty array.
      if (depth > 64) return "{}";
      std::string out = "{";
      const auto& items = v.arrayData()->items;
      for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + valueExpression(items[i], depth + 1);
      return out + "}";
    }
    case Type::Hash: {
      // An empty hash needs the => inside the braces, because plain {} is what an empty array
      // produces.
      if (depth > 64 || v.hashData()->size() == 0) return "{=>}";
      std::string out = "{";
      bool first = true;
      for (const auto& [k, item] : v.hashData()->pairs()) {
        out += (first ? "" : ", ") + valueExpression(k, depth + 1) + "=>" + valueExpression(item, depth + 1);
        first = false;
      }
      return out + "}";
    }
    case Type::Block: return "{||...}";
    default: return "NIL";
  }
}

// Sign, zero padding and justification of a formatted number's digits.
std::string padNumber(const std::string& flags, int width, bool negative, std::string digits) {
  // Left justification is tested before zero padding, so with both '-' and '0' the number is
  // filled with spaces on the right. Zeros there would change its value.
  const bool left = flags.find('-') != std::string::npos;
  // A minus outranks the flags, and '+' outranks the blank. The digits must therefore arrive
  // without a sign of their own, which is why the callers format the absolute value.
  std::string sign = negative ? "-" : flags.find('+') != std::string::npos ? "+" : flags.find(' ') != std::string::npos ? " " : "";
  const size_t total = sign.size() + digits.size();
  if (width > 0 && static_cast<size_t>(width) > total) {
    const size_t fill = static_cast<size_t>(width) - total;
    if (left) return sign + digits + std::string(fill, ' ');
    // Zeros go between sign and digits: -42 at width 6 gives -00042, whereas space padding puts
    // the blanks before the sign, as in "   -42".
    if (flags.find('0') != std::string::npos) return sign + std::string(fill, '0') + digits;
    return std::string(fill, ' ') + sign + digits;
  }
  return sign + digits;
}

std::string justify(std::string s, const std::string& flags, int width) {
  // A width of -1 (none given) or 0 leaves the text alone, and so does text that is already wide
  // enough; a width never cuts.
  if (width > 0 && static_cast<size_t>(width) > s.size()) {
    const std::string fill(static_cast<size_t>(width) - s.size(), ' ');
    s = flags.find('-') != std::string::npos ? s + fill : fill + s;
  }
  return s;
}

// One conversion of HB_STRFORMAT: flags, width, precision and the value (a value of the wrong
// type formats as 0 or "").
std::string formatOne(char conv, const std::string& flags, int width, int precision, const Value& v) {
  char buf[400];
  switch (conv) {
    case 'd':
    case 'i': {
      // Rounding comes before the sign test. For -0.4 the result is -0.0, which is not below zero,
      // so the output is "0" and not "-0".
      const double d = v.isNumeric() ? std::round(v.asDouble()) : 0.0;
      std::snprintf(buf, sizeof buf, "%.0f", std::fabs(d));
      return padNumber(flags, width, d < 0, buf);
    }
    case 'x':
    case 'X':
    case 'o': {
      // A negative number is shown as its 64-bit two's complement pattern, so -1 in hex is sixteen
      // f digits. That is also why padNumber is told the number is not negative.
      uint64_t n = v.isNumeric() ? static_cast<uint64_t>(intParam(v)) : 0;
      const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      const unsigned base = conv == 'o' ? 8 : 16;
      std::string out;
      // The lowest digit is produced first and inserted at the front. The test sits at the end of
      // the loop so that zero still yields one digit.
      do {
        out.insert(out.begin(), digits[n % base]);
        n /= base;
      } while (n);
      return padNumber(flags, width, false, out);
    }
    case 'f':
    case 'e':
    case 'g': {
      const double d = v.isNumeric() ? v.asDouble() : 0.0;
      // Without an explicit precision a double uses its own decimal count and anything else uses
      // 0, unlike C's printf, where the default is 6.
      const int p = precision >= 0 ? precision : (v.isDouble() ? v.decimals() : 0);
      if (conv == 'f') std::snprintf(buf, sizeof buf, "%.*f", p, std::fabs(roundNumber(d, p)));  // half away from zero
      else if (conv == 'e') std::snprintf(buf, sizeof buf, "%.*e", p, std::fabs(d));
      else std::snprintf(buf, sizeof buf, "%.*g", p, std::fabs(d));
      // The sign is taken from the unrounded value, so -0.001 with two decimals keeps its minus; a
      // plain negative zero is shown without one.
      return padNumber(flags, width, std::signbit(d) && d != 0, buf);
    }
    case 'c': return justify(std::string(1, static_cast<char>(v.isNumeric() ? intParam(v) : 0)), flags, width);
    default: {  // 's'
      std::string s = v.isString() ? std::string(v.str()) : std::string();
      // Precision limits a string to that many bytes before it is justified: "%5.2s" with "abc"
      // gives "   ab".
      if (precision >= 0 && static_cast<size_t>(precision) < s.size()) s.resize(static_cast<size_t>(precision));
      return justify(std::move(s), flags, width);
    }
  }
}

// Scans the format once, copying plain text and handing each complete conversion to formatOne. `i`
// marks the '%' being handled and `j` runs ahead over its parts, so that an incomplete conversion
// can still be copied from `i`.
std::string strFormat(std::string_view f, Args values) {
  std::string out;
  // Index of the next argument for conversions that do not name one.
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out.push_back(f[i]);
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    // %n$ picks the argument.
    size_t argIndex = next;
    // `k` looks ahead without committing. In "%05d" the digits are not followed by '$', so `j`
    // stays put and they are read again as flag 0 and width 5.
    size_t k = j;
    while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k]))) ++k;
    bool positional = k < f.size() && f[k] == '$' && k > j;
    if (positional) {
      // Positions count from 1 in the format and from 0 in the values. Position 0 wraps to a huge
      // index, which then fails the range test and selects NIL.
      argIndex = static_cast<size_t>(std::stoul(std::string(f.substr(j, k - j)))) - 1;
      j = k + 1;
    }
    std::string flags;
    while (j < f.size() && std::strchr("-+ 0#", f[j])) flags.push_back(f[j++]);
    // -1 stands for "not given", which for precision differs from 0: "%.f" asks for no decimals,
    // "%f" for the value's own.
    int width = -1, precision = -1;
    if (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) {
      // Digits accumulate with a cap of 256, so a long run of them can neither overflow the int
      // nor ask for an enormous fill.
      width = 0;
      while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) width = std::min(width * 10 + (f[j++] - '0'), 256);
    }
    if (j < f.size() && f[j] == '.') {
      precision = 0;
      ++j;
      while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) precision = std::min(precision * 10 + (f[j++] - '0'), 100);
    }
    // An unknown or cut-off conversion is copied as text without using up an argument. Stepping
    // back to j - 1 makes the loop resume at the character that stopped the parse: "%5y" copies
    // "%5" here and "y" on the next pass.
    if (j >= f.size() || !std::strchr("dixXofegcs", f[j])) {
      out.append(f.substr(i, j - i));
      i = j - 1;
      continue;
    }
    // Stands in for a missing argument, which formatOne then shows as 0 or an empty string. It is
    // static because `v` may refer to it.
    static const Value nil;
    const Value& v = argIndex < values.size() ? values[argIndex] : nil;
    // A conversion with an explicit position leaves the running index alone: in "%2$s %s" the
    // second conversion takes the first argument.
    if (!positional) ++next;
    out += formatOne(f[j], flags, width, precision, v);
    i = j;
    if (out.size() > kMaxStringLen) stringOverflow("HB_STRFORMAT", 1234);
  }
  return out;
}

}  // namespace

void registerConversionFunctions(FunctionRegistry& r) {
  r.add("HB_VALTOSTR", [](CallContext& c, Args a) -> Value {
    if (a.empty()) return c.argError(1099);
    // SET FIXED changes numbers only; other types, and numbers while it is off, take the usual
    // text from valueToText.
    if (a[0].isNumeric() && threadSettings().fixed) return Value::string(formatNumber(fixedNumber(a[0]), -1, -1));
    return Value::string(valueToText(a[0]));
  });
  r.add("HB_CSTR", [](CallContext&, Args a) -> Value {
    // Dates and timestamps appear in their literal form, while arrays and hashes are summarised by
    // their element count instead of being expanded as HB_VALTOEXP does.
    const Value& v = argAt(a, 0);
    switch (v.type()) {
      case Type::Date:
      case Type::Timestamp: return Value::string(valueExpression(v, 0));
      case Type::Array: return Value::string("{ Array of " + std::to_string(v.arrayData()->items.size()) + " Items }");
      case Type::Hash: return Value::string("{ Hash of " + std::to_string(v.hashData()->size()) + " Items }");
      case Type::Block: return Value::string("{||...}");
      default: return Value::string(valueToText(v));
    }
  });
  r.add("HB_VALTOEXP", [](CallContext&, Args a) { return Value::string(valueExpression(argAt(a, 0), 0)); });
  r.add("HB_STRTOEXP", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    return Value::string(stringLiteral(a[0].str(), argAt(a, 1).isLogical() && a[1].asLogical()));
  });
  // HB_NTOC(n[, dec]): the shortest text of the number (16 significant digits), or rounded to
  // dec decimals without trailing zeros.
  r.add("HB_NTOC", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isNumeric()) return Value::string("");
    // Integers return here, so a decimals argument has no effect on them.
    if (a[0].isInteger()) return Value::string(std::to_string(a[0].asInteger()));
    char buf[64];
    const double d = a[0].asDouble();
    if (argAt(a, 1).isNumeric()) {
      std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(std::clamp<int64_t>(intParam(a[1]), 0, 20)), d);
      std::string s(buf);
      // Zeros are stripped only when there is a decimal point; otherwise 1200 with 0 decimals
      // would shrink to 12. With a point, 2.50 becomes 2.5 and 3.00 becomes 3.
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
      }
      // A small negative number can round to nothing: -0.001 with two decimals prints as -0.00, is
      // stripped to -0 and ends as 0.
      if (s == "-0") s = "0";
      return Value::string(s);
    }
    std::snprintf(buf, sizeof buf, "%.16g", d);
    return Value::string(buf);
  });
  // Delegates to the registered VAL in the same work area, passing at most the first argument on;
  // an empty list stays empty, so VAL itself deals with that case.
  r.add("HB_VAL", [](CallContext& c, Args a) { return FunctionRegistry::global().call("VAL", a.first(std::min<size_t>(a.size(), 1)), c.area()); });
  r.add("HB_STRFORMAT", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(1099);
    // The format is dropped from the list, so "%1$s" refers to the second argument of the call.
    return Value::string(strFormat(a[0].str(), a.subspan(1)));
  });
  // HB_NUMTOHEX(n[, digits]): upper-case hex of the 64-bit value; digits pads with zeros or
  // keeps the lowest ones.
  r.add("HB_NUMTOHEX", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isNumeric()) return c.argError(3012);
    uint64_t n = static_cast<uint64_t>(intParam(a[0]));
    std::string out;
    // Emits four bits at a time from the low end, and at least one digit, so zero gives "0". A
    // negative number has its top bit set and gives sixteen digits.
    do {
      out.insert(out.begin(), "0123456789ABCDEF"[n & 15]);
      n >>= 4;
    } while (n);
    if (argAt(a, 1).isNumeric()) {
      // The count is clamped to 0..64. 255 with 4 digits gives 00FF, 4660 (1234 in hex) with 2
      // gives 34, and a count of 0 gives an empty string.
      const int64_t w = std::clamp<int64_t>(intParam(a[1]), 0, 64);
      if (static_cast<size_t>(w) < out.size()) out = out.substr(out.size() - static_cast<size_t>(w));
      else out.insert(0, static_cast<size_t>(w) - out.size(), '0');
    }
    return Value::string(out);
  });
  r.add("HB_HEXTONUM", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(3012);
    uint64_t n = 0;
    // One character that is not a hex digit makes the whole result 0, a prefix included. Empty
    // text also gives 0.
    for (char ch : a[0].str()) {
      int v;
      if (ch >= '0' && ch <= '9') v = ch - '0';
      else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
      else return Value::integer(0);
      // Each digit shifts the earlier ones up four bits, so beyond 16 digits the leading ones drop
      // out and the last 16 decide the value. Sixteen F digits come back as -1, mirroring
      // HB_NUMTOHEX.
      n = (n << 4) | static_cast<uint64_t>(v);
    }
    return Value::integer(static_cast<int64_t>(n));
  });
  r.add("LENNUM", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isNumeric()) return Value::integer(0);
    // Measures the same text that HB_VALTOEXP writes for the number, so sign and decimal point are
    // counted too.
    return Value::integer(static_cast<int64_t>(numberText(a[0]).size()));
  });
}

}  // namespace orva::xbase
