// Tokens of a string: HB_TOKENCOUNT, HB_TOKENGET and HB_ATOKENS. The delimiter is a string,
// or .T. for line ends (CR LF, LF or CR); without one it is a blank, and then runs of blanks
// count as one and leading and trailing blanks are ignored. With "skip strings" a delimiter
// inside quotes (double, or single too unless "double only") does not split.
#include <string>
#include <vector>

#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

struct TokenRules {
  std::string delim = " ";
  bool lineEnds = false;
  bool collapseBlanks = false;
  bool skipStrings = false;
  bool doubleQuoteOnly = false;
};

// `delimAt`: index of the delimiter argument; the two flags follow it.
TokenRules rulesOf(Args a, size_t delimAt) {
  TokenRules r;
  const Value& d = argAt(a, delimAt);
  if (d.isLogical()) {
    r.lineEnds = d.asLogical();
    if (!r.lineEnds) r.collapseBlanks = true;
  } else if (d.isString() && d.strLen() > 0) {
    r.delim.assign(d.str());
  } else {
    r.collapseBlanks = true;
  }
  r.skipStrings = argAt(a, delimAt + 1).isLogical() && a[delimAt + 1].asLogical();
  r.doubleQuoteOnly = argAt(a, delimAt + 2).isLogical() && a[delimAt + 2].asLogical();
  return r;
}

// Length of the delimiter at s[i], 0 when there is none.
size_t delimiterAt(std::string_view s, size_t i, const TokenRules& r) {
  if (r.lineEnds) {
    if (s[i] == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    return s[i] == '\n' ? 1 : 0;
  }
  return s.substr(i, r.delim.size()) == r.delim ? r.delim.size() : 0;
}

std::vector<std::string_view> tokens(std::string_view s, const TokenRules& r) {
  if (r.collapseBlanks) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  }
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const char ch = s[i];
    if (r.skipStrings && (ch == '"' || (ch == '\'' && !r.doubleQuoteOnly))) {
      const size_t close = s.find(ch, i + 1);
      i = close == std::string_view::npos ? s.size() : close + 1;
      continue;
    }
    const size_t n = delimiterAt(s, i, r);
    if (n == 0) {
      ++i;
      continue;
    }
    out.push_back(s.substr(start, i - start));
    i += n;
    if (r.collapseBlanks)
      while (i < s.size() && s[i] == ' ') ++i;
    start = i;
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

void registerTokenFunctions(FunctionRegistry& r) {
  r.add("HB_TOKENCOUNT", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::integer(0);
    return Value::integer(static_cast<int64_t>(tokens(a[0].str(), rulesOf(a, 1)).size()));
  });
  r.add("HB_TOKENGET", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    const std::vector<std::string_view> t = tokens(a[0].str(), rulesOf(a, 2));
    const int64_t n = argAt(a, 1).isNumeric() ? intParam(a[1]) : 0;
    if (n < 1 || static_cast<size_t>(n) > t.size()) return Value::string("");
    return Value::string(t[static_cast<size_t>(n - 1)]);
  });
  r.add("HB_ATOKENS", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(1123);
    std::vector<Value> items;
    for (std::string_view t : tokens(a[0].str(), rulesOf(a, 1))) items.push_back(Value::string(t));
    return Value::array(std::move(items));
  });
}

}  // namespace orva::xbase
