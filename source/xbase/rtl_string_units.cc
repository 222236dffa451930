// The byte (HB_B*), codepage-character (HB_U*) and UTF-8 (HB_UTF8*) forms of the string
// functions, and conversions between the active codepage and UTF-8. In a single-byte
// codepage a character is a byte, so the HB_U* forms share the byte code and differ only
// where characters meet code points (HB_UCODE, HB_UCHAR).
#include <string>
#include <vector>

#include "xbase/codepage.h"
#include "xbase/error.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

// Positions (byte offsets) of the characters of s, plus s.size() at the end.
std::vector<size_t> charStarts(std::string_view s, bool utf8) {
  // The closing entry makes character k, counted from 0, the bytes from starts[k] up to starts[k +
  // 1], the last one included. The character count is size() - 1, and an empty string gives just
  // {0}. A one-byte character followed by a two-byte one gives {0, 1, 3}.
  std::vector<size_t> starts;
  starts.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    starts.push_back(i);
    // utf8Decode moves i past the character it reads; the decoded value is not needed here.
    if (utf8) utf8Decode(s, i);
    else ++i;
  }
  starts.push_back(s.size());
  return starts;
}

// SUBSTR over characters: a negative start counts from the end.
Value unitSubstr(std::string_view s, int64_t start, bool hasCount, int64_t count, bool utf8) {
  const std::vector<size_t> at = charStarts(s, utf8);
  const int64_t n = static_cast<int64_t>(at.size()) - 1;
  // Turns start into a 0-based index. With 5 characters, -2 becomes 3 and -9 is held at 0; a start
  // of 0 means the same as 1.
  if (start < 0) start = std::max<int64_t>(start + n, 0);
  else if (start > 0) --start;
  if (start >= n) return Value::string("");
  // Cutting the count to what is left keeps start + len at n or below, so the lookup of the end
  // offset stays inside the table. A negative count ends as an empty string.
  int64_t len = hasCount ? std::min(count, n - start) : n - start;
  if (len <= 0) return Value::string("");
  return Value::string(s.substr(at[static_cast<size_t>(start)], at[static_cast<size_t>(start + len)] - at[static_cast<size_t>(start)]));
}

// Registers one family of names under the prefix. The flag is captured by value because the
// lambdas outlive this call.
void registerUnits(FunctionRegistry& r, const char* prefix, bool utf8) {
  const std::string p(prefix);
  r.add(p + "LEN", [utf8](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(1111);
    return Value::integer(static_cast<int64_t>(charStarts(a[0].str(), utf8).size() - 1));
  });
  r.add(p + "SUBSTR", [utf8](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric()) return c.argError(1110);
    // The count argument is read in any case; the flag before it tells unitSubstr whether to use
    // it or to run to the end of the text.
    return unitSubstr(a[0].str(), intParam(a[1]), argAt(a, 2).isNumeric(), intParam(argAt(a, 2)), utf8);
  });
  r.add(p + "LEFT", [utf8](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric()) return c.argError(1124);
    return unitSubstr(a[0].str(), 1, true, intParam(a[1]), utf8);
  });
  r.add(p + "RIGHT", [utf8](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric()) return Value::string("");
    const int64_t n = intParam(a[1]);
    if (n <= 0) return Value::string("");
    const int64_t total = static_cast<int64_t>(charStarts(a[0].str(), utf8).size()) - 1;
    // With 5 characters and n = 2 the start is 4. When n is larger than the text the start is held
    // at 1, as zero or a negative number would have another meaning in unitSubstr.
    return unitSubstr(a[0].str(), std::max<int64_t>(total - n + 1, 1), true, n, utf8);
  });
  // AT with an optional start and end, in characters.
  auto at = [utf8](bool backwards) {
    return [utf8, backwards](CallContext& c, Args a) -> Value {
      if (!argAt(a, 0).isString() || !argAt(a, 1).isString()) return backwards ? Value::integer(0) : c.argError(1108);
      const std::string_view needle = a[0].str(), hay = a[1].str();
      const std::vector<size_t> starts = charStarts(hay, utf8);
      const int64_t n = static_cast<int64_t>(starts.size()) - 1;
      // A start below 1 is raised to 1 in both directions, unlike in HB_AT, where a negative start
      // finds nothing going forwards.
      int64_t from = argAt(a, 2).isNumeric() ? std::max<int64_t>(intParam(a[2]), 1) : 1;
      int64_t to = argAt(a, 3).isNumeric() ? std::min<int64_t>(intParam(a[3]), n) : n;
      if (needle.empty()) return Value::integer(0);
      // The bound keeps i between from and to whichever way it runs, and a window with from beyond
      // to is not entered at all.
      for (int64_t k = 0; from + k <= to; ++k) {
        const int64_t i = backwards ? to - k : from + k;
        const size_t off = starts[static_cast<size_t>(i - 1)];
        // The bytes are compared as they are, then the end of the match is checked against the end
        // of character `to`. Searching "ab" backwards in "abcab" with an end of 4, the hit at 4
        // would end at byte 5, past starts[4] = 4, so the search goes on and returns 1.
        if (hay.substr(off, needle.size()) == needle && off + needle.size() <= starts[static_cast<size_t>(to)])
          return Value::integer(i);
      }
      return Value::integer(0);
    };
  };
  r.add(p + "AT", at(false));
  r.add(p + "RAT", at(true));
}

Value padBytes(CallContext& c, Args a, int mode) {
  // Looks the function up by name at call time in the global registry, not in the one being
  // filled, so PADL, PADR and PADC must be registered there before the first call.
  return FunctionRegistry::global().call(mode == 0 ? "PADL" : mode == 1 ? "PADR" : "PADC", a, c.area());
}

}  // namespace

void registerStringUnitFunctions(FunctionRegistry& r) {
  registerUnits(r, "HB_B", false);
  registerUnits(r, "HB_U", false);
  registerUnits(r, "HB_UTF8", true);
  r.add("HB_BPADL", [](CallContext& c, Args a) { return padBytes(c, a, 0); });
  r.add("HB_BPADR", [](CallContext& c, Args a) { return padBytes(c, a, 1); });
  r.add("HB_BPADC", [](CallContext& c, Args a) { return padBytes(c, a, 2); });
  r.add("HB_BSTUFF", [](CallContext& c, Args a) { return FunctionRegistry::global().call("STUFF", a, c.area()); });
  r.add("HB_BCHAR", [](CallContext&, Args a) -> Value {
    // Keeps only the low eight bits: 321 gives byte 65 and -1 gives byte 255.
    return Value::string(std::string(1, static_cast<char>(intParam(argAt(a, 0)) & 0xFF)));
  });
  r.add("HB_BCODE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString() || a[0].strLen() == 0) return Value::integer(0);
    // Going through uint8_t makes bytes from 128 up come out as 128 to 255 instead of negative
    // numbers.
    return Value::integer(static_cast<uint8_t>(a[0].str()[0]));
  });
  // HB_BPEEK(s, n): the byte at n, 0 outside the string.
  r.add("HB_BPEEK", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::integer(0);
    const int64_t n = intParam(argAt(a, 1));
    // The test for n < 1 has to come first, since a negative n cast to size_t would become a huge
    // number.
    if (n < 1 || static_cast<size_t>(n) > a[0].strLen()) return Value::integer(0);
    return Value::integer(static_cast<uint8_t>(a[0].str()[static_cast<size_t>(n - 1)]));
  });
  r.add("HB_BPOKE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    Value out = a[0].owned();
    const int64_t n = intParam(argAt(a, 1));
    // A position outside the string changes nothing and the text is returned as it was; the length
    // never changes.
    if (n >= 1 && static_cast<size_t>(n) <= out.strLen())
      out.mutableData(out.strLen())[n - 1] = static_cast<char>(intParam(argAt(a, 2)) & 0xFF);
    return out;
  });
  r.add("HB_UCODE", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString() || a[0].strLen() == 0) return Value::integer(0);
    const Codepage& cp = activeCodepage();
    if (cp.isUtf8()) {
      size_t i = 0;
      // utf8Decode needs a position to advance, but only the first character counts here, so i is
      // dropped afterwards.
      return Value::integer(utf8Decode(a[0].str(), i));
    }
    return Value::integer(cp.toUnicode(static_cast<uint8_t>(a[0].str()[0])));
  });
  r.add("HB_UCHAR", [](CallContext&, Args a) -> Value {
    const char32_t u = static_cast<char32_t>(intParam(argAt(a, 0)));
    const Codepage& cp = activeCodepage();
    std::string out;
    if (cp.isUtf8()) {
      utf8Append(out, u);
    } else {
      const int b = cp.fromUnicode(u);
      // A negative result means that the codepage has no byte for this code point, and the
      // function then returns an empty string.
      if (b >= 0) out.push_back(static_cast<char>(b));
    }
    return Value::string(out);
  });
  r.add("HB_UTF8CHR", [](CallContext&, Args a) -> Value {
    std::string out;
    // Writes UTF-8 whatever the active codepage is, unlike HB_UCHAR.
    utf8Append(out, static_cast<char32_t>(intParam(argAt(a, 0))));
    return Value::string(out);
  });
  r.add("HB_UTF8ASC", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString() || a[0].strLen() == 0) return Value::integer(0);
    size_t i = 0;
    return Value::integer(utf8Decode(a[0].str(), i));
  });
  // True only for valid UTF-8 that has at least one multi-byte character.
  r.add("HB_STRISUTF8", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::logical(false);
    const std::string_view s = a[0].str();
    bool multi = false;
    for (size_t i = 0; i < s.size();) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        ++i;
        continue;
      }
      const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
      // A byte from 0x80 to 0xBF cannot start a character and gets n = 0. The length check must
      // come before the loop below, which reads the n - 1 bytes after the first.
      if (n == 0 || i + n > s.size()) return Value::logical(false);
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return Value::logical(false);
      multi = true;
      i += n;
    }
    // Plain ASCII and the empty string end here with multi still false.
    return Value::logical(multi);
  });
  r.add("HB_STRTOUTF8", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    // from is null when findCodepage does not know the name; the active codepage is then used,
    // just as when no name is given.
    const Codepage* from = argAt(a, 1).isString() ? findCodepage(a[1].str()) : &activeCodepage();
    return Value::string(translate(a[0].str(), from ? *from : activeCodepage(), codepageUTF8()));
  });
  r.add("HB_UTF8TOSTR", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    // The reverse of HB_STRTOUTF8, with the same fallback to the active codepage for an unknown
    // name.
    const Codepage* to = argAt(a, 1).isString() ? findCodepage(a[1].str()) : &activeCodepage();
    return Value::string(translate(a[0].str(), codepageUTF8(), to ? *to : activeCodepage()));
  });
}

}  // namespace orva::xbase
