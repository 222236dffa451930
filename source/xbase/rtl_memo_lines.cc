// Memo text as lines of a given width: MEMOLINE, MLCOUNT, MLPOS, and the end-of-line
// conversions HARDCR and MEMOTRAN. A line ends at LF (a CR before it stays in the line) and,
// with word wrap, breaks after the last blank that fits; a word longer than the width is cut.
// A soft return (CHR(141) + LF) only marks a wrap point.
#include <string>

#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

constexpr char kSoftCR = static_cast<char>(141);

struct LineLayout {
  int64_t width = 79;
  int64_t tab = 4;
  bool wrap = true;
};

// Args: text, width, (line,) tab, wrap; `tabAt` is the index of the tab size.
LineLayout layoutOf(Args a, size_t widthAt, size_t tabAt) {
  LineLayout l;
  if (argAt(a, widthAt).isNumeric() && intParam(a[widthAt]) > 0) l.width = intParam(a[widthAt]);
  if (argAt(a, tabAt).isNumeric() && intParam(a[tabAt]) > 0) l.tab = intParam(a[tabAt]);
  if (argAt(a, tabAt + 1).isLogical()) l.wrap = a[tabAt + 1].asLogical();
  if (l.tab > l.width) l.tab = l.width;
  return l;
}

struct Line {
  size_t begin, end, next;
};

// The line starting at `pos` (pos < s.size()).
Line lineAt(std::string_view s, size_t pos, const LineLayout& l) {
  int64_t col = 0;
  size_t lastBlank = std::string_view::npos;
  for (size_t i = pos; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '\n') return {pos, i, i + 1};
    if (ch == kSoftCR && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (ch == ' ' || ch == '\t') lastBlank = i;
    col += ch == '\t' ? l.tab - col % l.tab : 1;
    if (col > l.width) {
      if (l.wrap && lastBlank != std::string_view::npos && lastBlank > pos) return {pos, lastBlank, lastBlank + 1};
      if (i == pos) return {pos, i + 1, i + 1};
      return {pos, i, i};
    }
  }
  return {pos, s.size(), s.size()};
}

std::string lineText(std::string_view s, const Line& line, const LineLayout& l) {
  std::string out;
  for (size_t i = line.begin; i < line.end; ++i) {
    if (s[i] == kSoftCR && i + 1 < line.end && s[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (s[i] == '\t') {
      out.append(static_cast<size_t>(l.tab - static_cast<int64_t>(out.size()) % l.tab), ' ');
    } else {
      out.push_back(s[i]);
    }
  }
  out.resize(static_cast<size_t>(l.width), ' ');
  return out;
}

std::string replaceLineEnds(std::string_view s, std::string_view hard, std::string_view soft) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 1 < s.size() && s[i + 1] == '\n' && (s[i] == '\r' || s[i] == kSoftCR)) {
      out += s[i] == '\r' ? hard : soft;
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

void registerMemoLineFunctions(FunctionRegistry& r) {
  r.add("MEMOLINE", [](CallContext&, Args a) -> Value {
    const LineLayout l = layoutOf(a, 1, 3);
    const std::string_view s = argAt(a, 0).isString() ? a[0].str() : std::string_view();
    int64_t n = argAt(a, 2).isNumeric() ? intParam(a[2]) : 1;
    if (n < 1) n = 1;
    size_t pos = 0;
    for (int64_t k = 1; pos < s.size(); ++k) {
      const Line line = lineAt(s, pos, l);
      if (k == n) return Value::string(lineText(s, line, l));
      pos = line.next;
    }
    return Value::string(std::string(static_cast<size_t>(l.width), ' '));
  });
  r.add("MLCOUNT", [](CallContext&, Args a) -> Value {
    const LineLayout l = layoutOf(a, 1, 2);
    const std::string_view s = argAt(a, 0).isString() ? a[0].str() : std::string_view();
    int64_t count = 0;
    for (size_t pos = 0; pos < s.size(); pos = lineAt(s, pos, l).next) ++count;
    return Value::integer(count);
  });
  // MLPOS(text, width, line): 1-based offset where the line starts (past the end when the
  // text has fewer lines).
  r.add("MLPOS", [](CallContext&, Args a) -> Value {
    const LineLayout l = layoutOf(a, 1, 3);
    const std::string_view s = argAt(a, 0).isString() ? a[0].str() : std::string_view();
    const int64_t n = argAt(a, 2).isNumeric() ? intParam(a[2]) : 1;
    size_t pos = 0;
    for (int64_t k = 1; k < n && pos < s.size(); ++k) pos = lineAt(s, pos, l).next;
    return Value::integer(static_cast<int64_t>(pos) + 1);
  });
  r.add("HARDCR", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    std::string out(a[0].str());
    for (size_t i = 0; i + 1 < out.size(); ++i)
      if (out[i] == kSoftCR && out[i + 1] == '\n') out[i] = '\r';
    return Value::string(out);
  });
  r.add("MEMOTRAN", [](CallContext&, Args a) -> Value {
    if (!argAt(a, 0).isString()) return Value::string("");
    const std::string_view hard = argAt(a, 1).isString() ? a[1].str() : std::string_view(";");
    const std::string_view soft = argAt(a, 2).isString() ? a[2].str() : std::string_view(" ");
    return Value::string(replaceLineEnds(a[0].str(), hard, soft));
  });
}

}  // namespace orva::xbase
