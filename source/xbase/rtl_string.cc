// String functions of the runtime library.
#include <cctype>
#include <cstring>

#include "xbase/codepage.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/numeric.h"
#include "xbase/rtl.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

// Lets handlers read optional parameters by position: beyond the end of the arguments they see a
// static NIL, which fails isString() and isNumeric() and so selects the default or the error.
const Value& arg(Args a, size_t i) {
  static const Value nil;
  return i < a.size() ? a[i] : nil;
}

Value str(std::string_view s) { return Value::string(s); }

bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strips blanks only, so a tab or line end at the end of the text survives. The result is a view
// into the argument and must not outlive it.
std::string_view rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
// Unlike rtrim(), this also strips tabs, CR and LF. ALLTRIM uses both, so for a tab, "a" and a tab
// it removes the first tab and keeps the last.
std::string_view ltrim(std::string_view s) {
  while (!s.empty() && isSpaceChar(s.front())) s.remove_prefix(1);
  return s;
}

// Copies the text into a result of the same size and converts it there, which avoids a second
// string in the usual case. When the codepage reports that it cannot convert in place, the result
// is built again from the untouched argument, not from the half-used copy.
Value caseConvert(CallContext& c, Args a, bool upper, int subCode) {
  const Value& s = arg(a, 0);
  if (!s.isString()) return c.argError(subCode);
  const Codepage& cp = activeCodepage();
  Value out = Value::stringOfSize(s.strLen());
  char* p = out.mutableData(s.strLen());
  // An empty text may have a null data pointer, which memcpy() does not accept even for zero
  // bytes.
  if (s.strLen()) std::memcpy(p, s.str().data(), s.strLen());
  if (!(upper ? cp.upperInPlace(p, s.strLen()) : cp.lowerInPlace(p, s.strLen())))
    return str(upper ? cp.toUpper(s.str()) : cp.toLower(s.str()));
  return out;
}

// The text PADx() and the like convert a value to (hb_itemPadConv).
bool padText(const Value& v, std::string& out) {
  if (v.isString()) {
    out.assign(v.str());
    return true;
  }
  if (v.isNumeric()) {
    out = numberText(v);
    return true;
  }
  if (v.isDate()) {
    out = dtoc(v.julian());
    return true;
  }
  if (v.isTimestamp()) {
    out = timestampToText(v.julian(), v.millis());
    return true;
  }
  // Other types, such as logicals, arrays and NIL, have no text for padding; pad() turns this into
  // an empty string.
  return false;
}

Value pad(Args a, int mode) {  // 0 left (PADL), 1 right (PADR), 2 centre (PADC)
  std::string text;
  if (!padText(arg(a, 0), text) || !arg(a, 1).isNumeric()) return str("");
  const int64_t n = arg(a, 1).asInteger();
  if (n <= 0) return str("");
  // Checked before anything is reserved. The cast to unsigned is sound because n is positive by
  // now.
  if (static_cast<uint64_t>(n) > kMaxStringLen) stringOverflow(mode == 0 ? "PADL" : mode == 1 ? "PADR" : "PADC", 1234);
  const size_t len = static_cast<size_t>(n);
  char fill = ' ';
  if (arg(a, 2).isString()) {
    const std::string_view f = arg(a, 2).str();
    // Only the first character of the fill text is used, and an empty one fills with NUL bytes.
    fill = f.empty() ? '\0' : f.front();
  } else if (arg(a, 2).isNumeric()) {
    // A number is taken as a character code, so PADL("7", 3, 48) gives "007".
    fill = static_cast<char>(arg(a, 2).asInteger());
  }
  // Text that is too long keeps its first characters in all three modes, PADL included:
  // PADL("abcdef", 3) is "abc".
  if (text.size() >= len) {
    if (mode == 0) return str(std::string_view(text).substr(0, len));
    if (mode == 1) return str(std::string_view(text).substr(0, len));
    return str(std::string_view(text).substr(0, len));
  }
  const size_t extra = len - text.size();
  std::string out;
  out.reserve(len);
  if (mode == 0) {
    out.append(extra, fill);
    out += text;
  } else if (mode == 1) {
    out = text;
    out.append(extra, fill);
  } else {
    // An odd remainder goes to the right: "abc" centred in 8 has 5 to fill, 2 before it and 3
    // after it.
    out.append(extra / 2, fill);
    out += text;
    out.append(extra - extra / 2, fill);
  }
  return str(out);
}

}  // namespace

void registerStringFunctions(FunctionRegistry& r) {
  r.add("UPPER", [](CallContext& c, Args a) { return caseConvert(c, a, true, 1102); });
  r.add("LOWER", [](CallContext& c, Args a) { return caseConvert(c, a, false, 1103); });
  // Changes the letters a to z only, whatever the active codepage; bytes above 127 pass through.
  // UPPER follows the codepage instead.
  r.add("HB_ASCIIUPPER", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(1102);
    std::string s(arg(a, 0).str());
    for (char& ch : s)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return str(s);
  });
  r.add("HB_ASCIILOWER", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(1103);
    std::string s(arg(a, 0).str());
    for (char& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return str(s);
  });
  r.add("SUBSTR", [](CallContext& c, Args a) -> Value {
    const Value& s = arg(a, 0);
    // The third argument is judged by its presence, so an explicit NIL length is an error while a
    // missing one means the rest of the text.
    if (!s.isString() || !arg(a, 1).isNumeric() || (a.size() >= 3 && !arg(a, 2).isNumeric())) return c.argError(1110);
    const int64_t size = static_cast<int64_t>(s.strLen());
    int64_t pos = arg(a, 1).asInteger();
    // Turns the position into a 0-based offset. Negative positions count from the end: with
    // "abcdef", -2 becomes 4 and gives "ef", and -10 is held at 0. Positions 0 and 1 both mean the
    // first character.
    if (pos < 0) {
      pos += size;
      if (pos < 0) pos = 0;
    } else if (pos) {
      --pos;
    }
    if (pos >= size) return str("");
    int64_t len = size - pos;
    if (a.size() >= 3) {
      len = arg(a, 2).asInteger();
      if (len > size - pos) len = size - pos;
    }
    if (len <= 0) return str("");
    return str(s.str().substr(static_cast<size_t>(pos), static_cast<size_t>(len)));
  });
  r.add("LEFT", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString() || !arg(a, 1).isNumeric()) return c.argError(1124);
    const int64_t n = arg(a, 1).asInteger();
    if (n <= 0) return str("");
    return str(arg(a, 0).str().substr(0, static_cast<size_t>(n)));
  });
  // Wrong argument types give an empty string here, whereas LEFT raises an error for them.
  r.add("RIGHT", [](CallContext&, Args a) -> Value {
    if (!arg(a, 0).isString() || !arg(a, 1).isNumeric()) return str("");
    const int64_t n = arg(a, 1).asInteger();
    const std::string_view s = arg(a, 0).str();
    if (n <= 0) return str("");
    // Must come before the subtraction below, which would wrap around for a count larger than the
    // text.
    if (static_cast<uint64_t>(n) >= s.size()) return str(s);
    return str(s.substr(s.size() - static_cast<size_t>(n)));
  });
  r.add("LTRIM", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(1101);
    return str(ltrim(arg(a, 0).str()));
  });
  // Both names raise their error as TRIM; a memo stays a memo.
  auto rtrimFn = [](CallContext&, Args a) -> Value {
    if (!arg(a, 0).isString()) return raiseSubst(argError(1100, "TRIM", std::vector<Value>(a.begin(), a.end())));
    Value out = str(rtrim(arg(a, 0).str()));
    out.setMemo(arg(a, 0).isMemo());
    return out;
  };
  r.add("RTRIM", rtrimFn);
  r.add("TRIM", rtrimFn);
  r.add("ALLTRIM", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(2022);
    return str(ltrim(rtrim(arg(a, 0).str())));
  });
  r.add("PADL", [](CallContext&, Args a) { return pad(a, 0); });
  r.add("PADR", [](CallContext&, Args a) { return pad(a, 1); });
  r.add("PAD", [](CallContext&, Args a) { return pad(a, 1); });
  r.add("PADC", [](CallContext&, Args a) { return pad(a, 2); });
  r.add("STR", [](CallContext& c, Args a) -> Value {
    bool ok = arg(a, 0).isNumeric();
    if (a.size() > 1 && !arg(a, 1).isNumeric()) ok = false;
    if (a.size() > 2 && !arg(a, 2).isNumeric()) ok = false;
    if (!ok) return c.argError(1099);
    const int width = a.size() > 1 ? static_cast<int>(arg(a, 1).asInteger()) : -1;
    int dec = a.size() > 2 ? static_cast<int>(arg(a, 2).asInteger()) : -1;
    if (a.size() > 2 && dec < 0) dec = 0;
    // To formatNumber() a -1 stands for a width or decimals that were not given. Negative values
    // the caller did pass are therefore raised to 0, or they would be mistaken for missing ones.
    return str(formatNumber(arg(a, 0), a.size() > 1 ? (width < 0 ? 0 : width) : -1, dec));
  });
  r.add("STRZERO", [](CallContext& c, Args a) -> Value {
    bool ok = arg(a, 0).isNumeric();
    if (a.size() > 1 && !arg(a, 1).isNumeric()) ok = false;
    if (a.size() > 2 && !arg(a, 2).isNumeric()) ok = false;
    if (!ok) return c.argError(6003);
    const int width = a.size() > 1 ? static_cast<int>(arg(a, 1).asInteger()) : -1;
    int dec = a.size() > 2 ? static_cast<int>(arg(a, 2).asInteger()) : -1;
    if (a.size() > 2 && dec < 0) dec = 0;
    std::string s = formatNumber(arg(a, 0), a.size() > 1 ? (width < 0 ? 0 : width) : -1, dec);
    // Zero filling must bring the sign to the front. STRZERO(-5, 4) starts as "  -5", becomes
    // "0005" and ends as "-005". The old place of the minus is noted first because the loop
    // overwrites it; finding one also proves that s[0] exists.
    const size_t minus = s.find('-');
    for (char& ch : s)
      if (ch == ' ' || ch == '-') ch = '0';
    if (minus != std::string::npos) s[0] = '-';
    return str(s);
  });
  // Gathers all digits, those after the point included, in l, or in d once l would overflow, and
  // divides by the power of ten at the end. Width and decimals are counted alongside, because the
  // result carries them for display: "12.50" gathers 1250 with dec 2 and gives 12.5 with two
  // decimals.
  r.add("VAL", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(1098);
    // hb_str2number without the compiler's rules.
    const std::string_view s = arg(a, 0).str();
    size_t pos = 0;
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    bool neg = false;
    if (pos < s.size() && s[pos] == '-') {
      neg = true;
      ++pos;
    } else if (pos < s.size() && s[pos] == '+') {
      ++pos;
    }
    // Leading white space and the sign count towards the width, so "  -5" ends up with width 4.
    int width = static_cast<int>(pos), dec = 0, decR = 0, intDigits = 0;
    bool isDbl = false, hasDec = false;
    int64_t l = 0;
    double d = 0;
    for (; pos < s.size(); ++pos) {
      const char ch = s[pos];
      if (ch >= '0' && ch <= '9') {
        if (isDbl) {
          d = d * 10.0 + (ch - '0');
        } else if (l < INT64_MAX / 10 || (l == INT64_MAX / 10 && (ch - '0') <= INT64_MAX % 10)) {
          l = l * 10 + (ch - '0');
        } else {
          // The digit that would push l past INT64_MAX moves the sum into a double; later digits
          // go there too, with a double's precision.
          d = static_cast<double>(l) * 10.0 + (ch - '0');
          isDbl = true;
        }
        if (hasDec) {
          ++dec;
        } else {
          ++width;
          ++intDigits;
        }
      } else if (ch == '.' && !hasDec) {
        hasDec = true;
      } else {
        // The number ends at the first character that does not fit, but the rest of the text still
        // shapes the display. Characters up to the next point add to the width and those after it
        // count as decimals: "12ab.cd" has the value 12, width 4 and two decimals. If the point
        // was already seen, as in "1.5x7", the whole rest counts as decimals.
        while (!hasDec && pos < s.size()) {
          if (s[pos++] == '.') hasDec = true;
          else ++width;
        }
        if (hasDec) decR = static_cast<int>(s.size() - pos);
        break;
      }
    }
    if (neg) {
      if (isDbl) d = -d;
      else l = -l;
    }
    // A point makes the result a double even when no digit follows it, so VAL("5.") is not an
    // integer.
    if (!isDbl && hasDec) {
      d = static_cast<double>(l);
      isDbl = true;
    }
    if (dec) {
      double p = 1;
      for (int i = 0; i < dec; ++i) p *= 10;
      d /= p;
    }
    int outWidth;
    if (width > 10) {
      outWidth = isDbl ? defaultDoubleWidth(d) : defaultIntWidth(l);
    } else if (dec + decR == 0) {
      // Without decimals the point itself takes a column: "5." has width 2 and "5" has width 1.
      outWidth = width + (hasDec ? 1 : 0);
    } else if (intDigits == 0) {
      outWidth = width + 1;  // room for the leading zero
    } else {
      outWidth = width;
    }
    // An empty text leaves a width of 0, which is replaced by the default width for the value.
    if (!isDbl) return Value::integer(l, outWidth <= 0 ? defaultIntWidth(l) : outWidth);
    return Value::number(d, outWidth <= 0 ? defaultDoubleWidth(d) : outWidth, dec + decR);
  });
  r.add("LEN", [](CallContext& c, Args a) -> Value {
    const Value& v = arg(a, 0);
    // Counts bytes, whatever the codepage.
    if (v.isString()) return Value::integer(static_cast<int64_t>(v.strLen()));
    if (v.isArray()) return Value::integer(static_cast<int64_t>(v.arrayData()->items.size()));
    if (v.isHash()) return Value::integer(static_cast<int64_t>(v.hashData()->size()));
    return c.argError(1111);
  });
  r.add("AT", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString() || !arg(a, 1).isString()) return c.argError(1108);
    const std::string_view n = arg(a, 0).str(), h = arg(a, 1).str();
    // find() would report an empty text at the very start, giving 1; the answer here is 0.
    if (n.empty()) return Value::integer(0);
    const size_t p = h.find(n);
    return Value::integer(p == std::string_view::npos ? 0 : static_cast<int64_t>(p + 1));
  });
  r.add("RAT", [](CallContext&, Args a) -> Value {
    if (!arg(a, 0).isString() || !arg(a, 1).isString()) return Value::integer(0);
    const std::string_view n = arg(a, 0).str(), h = arg(a, 1).str();
    if (n.empty()) return Value::integer(0);
    const size_t p = h.rfind(n);
    return Value::integer(p == std::string_view::npos ? 0 : static_cast<int64_t>(p + 1));
  });
  r.add("STRTRAN", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString() || !arg(a, 1).isString()) return c.argError(1126);
    const std::string_view s = arg(a, 0).str(), find = arg(a, 1).str();
    // Without a replacement the matches are simply removed.
    const std::string_view repl = arg(a, 2).isString() ? arg(a, 2).str() : std::string_view();
    int64_t start = arg(a, 3).isNumeric() ? arg(a, 3).asInteger() : 1;
    int64_t count = arg(a, 4).isNumeric() ? arg(a, 4).asInteger() : -1;
    // An explicit count of 0 answers an empty string, while a negative count or a start below 1
    // gives the text back unchanged.
    if (arg(a, 4).isNumeric() && count == 0) return str("");
    if (find.empty() || start < 1 || (arg(a, 4).isNumeric() && count < 1)) return str(s);
    std::string out;
    size_t i = 0;
    int64_t found = 0, replaced = 0;
    while (i < s.size()) {
      const size_t p = s.find(find, i);
      if (p == std::string_view::npos) break;
      ++found;
      // The start counts matches and the count limits replacements: STRTRAN("aaaa", "a", "b", 2,
      // 2) copies the first match, replaces two and copies the last, giving "abba".
      if (found >= start && (count < 0 || replaced < count)) {
        out.append(s.substr(i, p - i));
        out.append(repl);
        // Checked after each replacement, since a long replacement can make the result far larger
        // than the text.
        if (out.size() > kMaxStringLen) stringOverflow("STRTRAN", 1234);
        ++replaced;
      } else {
        out.append(s.substr(i, p - i + find.size()));
      }
      // The search goes on behind the match in the source, so matches never overlap and inserted
      // text is not searched again.
      i = p + find.size();
    }
    out.append(s.substr(std::min(i, s.size())));
    return str(out);
  });
  r.add("STUFF", [](CallContext&, Args a) -> Value {
    if (!arg(a, 0).isString() || !arg(a, 3).isString()) return str("");
    const std::string_view s = arg(a, 0).str();
    const std::string_view ins = arg(a, 3).isString() ? arg(a, 3).str() : std::string_view();
    const int64_t n = static_cast<int64_t>(s.size());
    int64_t pos = arg(a, 1).asInteger();
    int64_t del = arg(a, 2).asInteger();
    if (pos) {
      // A position outside the text, negative ones included, means its end, so the insertion is
      // appended; 0 and 1 both mean the start.
      if (pos < 1 || pos > n) pos = n;
      else --pos;
    }
    if (del) {
      // A negative or too large count deletes everything from the position on. This also keeps pos
      // + del within the text, which the last substr() needs. STUFF("abcdef", 3, 2, "XY") has pos
      // 2 and del 2 and gives "abXYef".
      if (del < 1 || del > n - pos) del = n - pos;
    }
    std::string out(s.substr(0, static_cast<size_t>(pos)));
    out.append(ins);
    out.append(s.substr(static_cast<size_t>(pos + del)));
    return str(out);
  });
  r.add("REPLICATE", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString() || !arg(a, 1).isNumeric()) return c.argError(1106);
    const int64_t n = arg(a, 1).asInteger();
    const std::string_view s = arg(a, 0).str();
    if (n <= 0 || s.empty()) return str("");
    // Dividing the limit avoids a product that could overflow; the test above has ruled out an
    // empty text and with it a division by zero.
    if (static_cast<uint64_t>(n) > kMaxStringLen / s.size()) stringOverflow("REPLICATE", 1234);
    Value out = Value::stringOfSize(s.size() * static_cast<size_t>(n));
    char* p = out.mutableData(s.size() * static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) std::memcpy(p + static_cast<size_t>(i) * s.size(), s.data(), s.size());
    return out;
  });
  r.add("SPACE", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isNumeric()) return c.argError(1105);
    const int64_t n = arg(a, 0).asInteger();
    if (n <= 0) return str("");
    if (static_cast<uint64_t>(n) > kMaxStringLen) stringOverflow("SPACE", 1234);
    Value out = Value::stringOfSize(static_cast<size_t>(n));
    std::memset(out.mutableData(static_cast<size_t>(n)), ' ', static_cast<size_t>(n));
    return out;
  });
  r.add("CHR", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isNumeric()) return c.argError(1104);
    // Only the low byte counts, so CHR(321) equals CHR(65) and CHR(-1) equals CHR(255).
    const char ch = static_cast<char>(static_cast<uint8_t>(arg(a, 0).asInteger() & 0xFF));
    return str(std::string_view(&ch, 1));
  });
  r.add("ASC", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(1107);
    const std::string_view s = arg(a, 0).str();
    // The unsigned cast gives bytes above 127 their codes 128 to 255 where char is signed; without
    // it they would come out negative.
    return Value::integer(s.empty() ? 0 : static_cast<uint8_t>(s[0]));
  });
  r.add("ISALPHA", [](CallContext&, Args a) {
    return Value::logical(arg(a, 0).isString() && activeCodepage().firstIsAlpha(arg(a, 0).str()));
  });
  r.add("ISDIGIT", [](CallContext&, Args a) {
    const std::string_view s = arg(a, 0).str();
    // Looks at the first character only. isdigit() is undefined for negative values, hence the
    // cast.
    return Value::logical(!s.empty() && std::isdigit(static_cast<unsigned char>(s.front())));
  });
  r.add("ISUPPER", [](CallContext&, Args a) {
    return Value::logical(arg(a, 0).isString() && activeCodepage().firstIsUpper(arg(a, 0).str()));
  });
  r.add("ISLOWER", [](CallContext&, Args a) {
    return Value::logical(arg(a, 0).isString() && activeCodepage().firstIsLower(arg(a, 0).str()));
  });
  r.add("DESCEND", [](CallContext&, Args a) -> Value {
    const Value& v = arg(a, 0);
    if (v.isString()) {
      Value out = Value::stringOfSize(v.strLen());
      char* p = out.mutableData(v.strLen());
      const std::string_view s = v.str();
      // Each byte becomes its complement to 256, which reverses the sort order: "A" (65) turns
      // into 191 and "B" (66) into 190. The mask keeps byte 0 at 0, so that one does not change
      // place.
      for (size_t i = 0; i < s.size(); ++i) p[i] = static_cast<char>((256 - static_cast<uint8_t>(s[i])) & 0xFF);
      return out;
    }
    if (v.isNumeric()) return Value::number(-v.asDouble());
    if (v.isDate()) return Value::integer(5231808 - int64_t(v.julian()));  // a time stamp has no descending form
    if (v.isLogical()) return Value::logical(!v.asLogical());
    return Value();
  });
  r.add("TRANSFORM", [](CallContext& c, Args a) -> Value {
    const Value& v = arg(a, 0);
    if (!(v.isString() || v.isNumeric() || v.isDateTime() || v.isLogical()) ||
        (a.size() > 1 && !arg(a, 1).isString() && !arg(a, 1).isNil()))
      return c.argError(1122);
    const std::string_view picture = arg(a, 1).isString() ? arg(a, 1).str() : std::string_view();
    // SET FIXED shows a double without a picture with SET DECIMALS decimals, and an integer
    // right-aligned in its width plus two and twice SET DECIMALS.
    if (picture.empty() && v.isDouble() && threadSettings().fixed)
      return str(formatNumber(Value::number(v.asDouble(), v.width(), threadSettings().decimals), -1, -1));
    // For an integer of width 10 with SET DECIMALS 2 the field is 10 + 2 + 4 = 16 wide.
    if (picture.empty() && v.isInteger() && threadSettings().fixed)
      return str(formatNumber(v, v.width() + 2 + 2 * threadSettings().decimals, 0));
    return str(transformValue(v, picture));
  });
  r.add("HB_TRANSLATE", [](CallContext&, Args a) -> Value {
    // A codepage that is not named means the active one. A name that findCodepage() does not know
    // gives null, and the text is then returned unconverted without an error.
    const Codepage* from = arg(a, 1).isString() ? findCodepage(arg(a, 1).str()) : &activeCodepage();
    const Codepage* to = arg(a, 2).isString() ? findCodepage(arg(a, 2).str()) : &activeCodepage();
    if (!from || !to) return str(arg(a, 0).str());
    return str(translate(arg(a, 0).str(), *from, *to));
  });
}

}  // namespace orva::xbase
