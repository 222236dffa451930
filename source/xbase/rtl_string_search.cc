// String searching and matching: HB_AT/HB_RAT/HB_ATI with a search window, HB_LEFTEQ(I),
// wildcard matches, HB_STRREPLACE, HB_STRSHRINK, SOUNDEX, the HB_ASCIIIS* tests and
// HB_STRDECODESCAPE.
#include "xbase/codepage.h"
#include "xbase/error.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

// Changes only a to z, whatever the codepage, so a byte above 127 passes through as it is. SOUNDEX
// relies on this when it keeps only A to Z; case-blind searches use sameChar instead.
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Case is folded one byte at a time through the active codepage, so the result for accented
// letters depends on which codepage is set at the time of the call. The casts to uint8_t keep
// bytes above 127 from turning negative where char is signed.
bool sameChar(char x, char y, bool ignoreCase) {
  if (!ignoreCase) return x == y;
  const Codepage& cp = activeCodepage();
  return cp.upper(static_cast<uint8_t>(x)) == cp.upper(static_cast<uint8_t>(y));
}

// Does no bounds check of its own: the caller must make sure that at + needle.size() does not pass
// the end of hay. windowSearch does so through its last start position, leftEquals by comparing
// sizes first. An empty needle matches.
bool matchesAt(std::string_view hay, size_t at, std::string_view needle, bool ignoreCase) {
  for (size_t k = 0; k < needle.size(); ++k)
    if (!sameChar(hay[at + k], needle[k], ignoreCase)) return false;
  return true;
}

// HB_AT(needle, haystack[, start[, end]]) and its case-insensitive and backwards forms: the
// 1-based position inside haystack[start..end], 0 when not there.
Value windowSearch(CallContext& c, Args a, bool backwards, bool ignoreCase) {
  const Value& n = argAt(a, 0);
  const Value& h = argAt(a, 1);
  // The two directions fail differently on a wrong type: a forward search raises argument error
  // 1108, a backward one quietly gives 0.
  if (!n.isString() || !h.isString()) return backwards ? Value::integer(0) : c.argError(1108);
  const std::string_view needle = n.str(), hay = h.str();
  const int64_t len = static_cast<int64_t>(hay.size());
  int64_t start = argAt(a, 2).isNumeric() ? intParam(a[2]) : 1;
  // A start of 0 means 1 in both directions. A negative start becomes 1 only when searching
  // backwards; a forward search keeps it and gives 0 at the range check below.
  if (start == 0 || (backwards && start < 0)) start = 1;
  int64_t end = argAt(a, 3).isNumeric() ? intParam(a[3]) : len;
  if (end > len) end = len;
  // After this check last is never below start, and each p in the loops leaves room for the whole
  // needle. With a haystack of 5, start 4 and a needle of 3, the window holds 5 - 4 + 1 = 2
  // characters, so the answer is 0.
  if (start < 1 || needle.empty() || end - start + 1 < static_cast<int64_t>(needle.size())) return Value::integer(0);
  const int64_t last = end - static_cast<int64_t>(needle.size()) + 1;  // last possible 1-based start
  // Going down from last makes the first hit the rightmost one. For "ab" in "abab" last is 4 - 2 +
  // 1 = 3, and the backward search returns 3 where the forward one returns 1.
  if (backwards) {
    for (int64_t p = last; p >= start; --p)
      if (matchesAt(hay, static_cast<size_t>(p - 1), needle, ignoreCase)) return Value::integer(p);
  } else {
    for (int64_t p = start; p <= last; ++p)
      if (matchesAt(hay, static_cast<size_t>(p - 1), needle, ignoreCase)) return Value::integer(p);
  }
  return Value::integer(0);
}

// The size test must stay ahead of matchesAt, which would otherwise read past the end of a shorter
// x. An empty y is a prefix of any x and gives true.
Value leftEquals(CallContext& c, Args a, bool ignoreCase) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isString()) return c.argError(1071);
  const std::string_view x = a[0].str(), y = a[1].str();
  return Value::logical(y.size() <= x.size() && matchesAt(x, 0, y, ignoreCase));
}

// '*' any run, '?' any one character. `exact`: the whole text must match; otherwise a pattern
// that is used up matches any rest of the text.
bool wildMatch(std::string_view pat, std::string_view text, bool exact, bool ignoreCase) {
  // Greedy match that remembers only the latest '*': starP is the pattern position after it, starT
  // the text position where the retry begins. With "a*c" against "abcbc" and exact set, the first
  // c uses up the pattern at t = 3, so the match goes back to the star and ends on the last c.
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // Tested before the literal comparison so that a '*' in the pattern acts as a wildcard even
    // when the text has a '*' at this place.
    if (p < pat.size() && pat[p] == '*') {
      starP = ++p;
      starT = t;
    } else if (p < pat.size() && (pat[p] == '?' || sameChar(pat[p], text[t], ignoreCase))) {
      ++p;
      ++t;
    } else if (p == pat.size() && !exact) {
      // Comes before the retry branch: without exact, a used-up pattern is already a match, and
      // going back to the star would be needless work.
      return true;
    } else if (starP != std::string_view::npos) {
      // Lets the star take one more character and tries the rest of the pattern again. starT only
      // grows, so the loop comes to an end.
      p = starP;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Stars left over match the empty rest, so "ab*" matches "ab"; a '?' left over still needs a
  // character and fails.
  return p == pat.size();
}

// Expects an upper-case letter; a lower-case one would fall into the default and count as 0.
int soundexCode(char c) {
  switch (c) {
    case 'B': case 'F': case 'P': case 'V': return 1;
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return 2;
    case 'D': case 'T': return 3;
    case 'L': return 4;
    case 'M': case 'N': return 5;
    case 'R': return 6;
    default: return 0;  // vowels, H, W, Y: separate equal codes
  }
}

}  // namespace

void registerStringSearchFunctions(FunctionRegistry& r) {
  r.add("HB_AT", [](CallContext& c, Args a) { return windowSearch(c, a, false, false); });
  r.add("HB_ATI", [](CallContext& c, Args a) { return windowSearch(c, a, false, true); });
  r.add("HB_RAT", [](CallContext& c, Args a) { return windowSearch(c, a, true, false); });
  r.add("HB_LEFTEQ", [](CallContext& c, Args a) { return leftEquals(c, a, false); });
  r.add("HB_LEFTEQI", [](CallContext& c, Args a) { return leftEquals(c, a, true); });
  r.add("HB_WILDMATCH", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString() || !argAt(a, 1).isString()) return Value::logical(false);
    // Anything but a logical true as third argument leaves the match open at the end.
    // HB_WILDMATCHI has no such switch and matches the whole text.
    const bool exact = argAt(a, 2).isLogical() && a[2].asLogical();
    return Value::logical(wildMatch(a[0].str(), a[1].str(), exact, false));
  });
  r.add("HB_WILDMATCHI", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString() || !argAt(a, 1).isString()) return Value::logical(false);
    return Value::logical(wildMatch(a[0].str(), a[1].str(), true, true));
  });
  // HB_STRREPLACE(s, from, to): characters of a string `from` map to those of `to` (or go);
  // arrays map substrings, a hash maps its keys to its values; the first that matches wins.
  r.add("HB_STRREPLACE", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(3012);
    std::vector<std::pair<std::string, std::string>> pairs;
    const Value& from = argAt(a, 1);
    const Value& to = argAt(a, 2);
    // Gives the replacement for entry i, or an empty string when `to` is too short or has no
    // string there, which deletes the match. Replacing "ab" by "x" in "abc" gives "xc".
    auto target = [&](size_t i) -> std::string {
      if (to.isString()) return i < to.strLen() ? std::string(1, to.str()[i]) : std::string();
      if (to.isArray() && i < to.arrayData()->items.size() && to.arrayData()->items[i].isString())
        return std::string(to.arrayData()->items[i].str());
      return {};
    };
    if (from.isString()) {
      for (size_t i = 0; i < from.strLen(); ++i) pairs.emplace_back(std::string(1, from.str()[i]), target(i));
    } else if (from.isArray()) {
      const auto& items = from.arrayData()->items;
      // An item that is not a string is skipped, but i still counts it, so the later items keep
      // their partners in `to`.
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i].isString()) pairs.emplace_back(std::string(items[i].str()), target(i));
    } else if (from.isHash()) {
      for (const auto& [k, v] : from.hashData()->pairs())
        if (k.isString()) pairs.emplace_back(std::string(k.str()), v.isString() ? std::string(v.str()) : std::string());
    } else {
      return c.argError(3012);
    }
    const std::string_view s = a[0].str();
    std::string out;
    out.reserve(s.size());
    // One pass from left to right. Replaced text goes straight to out and is not searched again,
    // so mapping "ab" to "ba" swaps the two letters.
    for (size_t i = 0; i < s.size();) {
      bool replaced = false;
      for (const auto& [f, t] : pairs) {
        // An empty search string must be skipped: it would match everywhere without moving i, and
        // the loop would not end.
        if (!f.empty() && s.substr(i, f.size()) == f) {
          out += t;
          i += f.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) out.push_back(s[i++]);
      // Checked after each step because replacements may be longer than what they replace, so the
      // size of s says nothing about the size of out.
      if (out.size() > kMaxStringLen) stringOverflow("HB_STRREPLACE", 1234);
    }
    return Value::string(out);
  });
  r.add("HB_STRSHRINK", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(3012);
    // The count to cut from the right end is 1 unless a number is given: "hello" with 2 gives
    // "hel". Zero or less leaves the text whole, and a count of the full length or more gives an
    // empty string.
    const int64_t n = argAt(a, 1).isNumeric() ? intParam(a[1]) : 1;
    const std::string_view s = a[0].str();
    if (n <= 0) return a[0].owned();
    if (static_cast<uint64_t>(n) >= s.size()) return Value::string("");
    return Value::string(s.substr(0, s.size() - static_cast<size_t>(n)));
  });
  // The first letter and three digits; characters that are not letters are skipped.
  r.add("SOUNDEX", [](CallContext&, Args a) -> Value {
    // Prefilled with zeros, so short words are padded and a value that is not a string gives
    // "0000".
    char out[5] = {'0', '0', '0', '0', '\0'};
    if (argAt(a, 0).isString()) {
      size_t n = 0;
      int last = -1;
      for (char ch : a[0].str()) {
        const char u = asciiUpper(ch);
        if (u < 'A' || u > 'Z') continue;
        const int code = soundexCode(u);
        if (n == 0) {
          out[n++] = u;
        } else if (code != 0 && code != last) {
          out[n++] = static_cast<char>('0' + code);
        }
        // Also set for the first letter and for code 0. So a second letter with the first one's
        // code is dropped, while a vowel between equal codes lets both count. "jacket" gives J230:
        // c yields 2, k repeats it and is dropped, t yields 3.
        last = code;
        if (n == 4) break;
      }
    }
    return Value::string(std::string_view(out, 4));
  });
  // Wraps a plain byte test as a registry function. Only the first byte is looked at; an empty
  // string or another type gives false.
  auto asciiTest = [](bool (*test)(unsigned char)) {
    return [test](CallContext&, Args a) -> Value {
      if (!argAt(a, 0).isString() || a[0].strLen() == 0) return Value::logical(false);
      return Value::logical(test(static_cast<unsigned char>(a[0].str()[0])));
    };
  };
  r.add("HB_ASCIIISALPHA", asciiTest([](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }));
  r.add("HB_ASCIIISDIGIT", asciiTest([](unsigned char c) { return c >= '0' && c <= '9'; }));
  r.add("HB_ASCIIISUPPER", asciiTest([](unsigned char c) { return c >= 'A' && c <= 'Z'; }));
  r.add("HB_ASCIIISLOWER", asciiTest([](unsigned char c) { return c >= 'a' && c <= 'z'; }));
  // C escapes: \n \r \t \b \f \v \a \0 and octal, \xHH, and a backslash before anything else
  // gives that character.
  r.add("HB_STRDECODESCAPE", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(3012);
    const std::string_view s = a[0].str();
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      // A lone backslash at the very end has nothing to escape and is copied as it stands.
      if (s[i] != '\\' || i + 1 >= s.size()) {
        out.push_back(s[i]);
        continue;
      }
      const char e = s[++i];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'v': out.push_back('\v'); break;
        case 'a': out.push_back('\a'); break;
        case 'x': {
          int v = 0, digits = 0;
          // Takes at most two hex digits, so "\x414" gives "A" followed by "4".
          while (digits < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
            const char h = s[++i];
            // Setting bit 0x20 turns A to F into lower case, so one subtraction serves both cases.
            // For "4A" v goes from 4 to 4 * 16 + 10 = 74.
            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++digits;
          }
          out.push_back(static_cast<char>(v));
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0', digits = 1;
            // The first digit is already in v, so up to two more follow: "\101" gives 65, the
            // letter A. "\0" takes this path too.
            while (digits < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
              v = v * 8 + (s[++i] - '0');
              ++digits;
            }
            out.push_back(static_cast<char>(v));
          } else {
            out.push_back(e);
          }
      }
    }
    return Value::string(out);
  });
}

}  // namespace orva::xbase
