/*
 * Turns a filter text into key ranges and, for a given work area, into the set of records that can
 * satisfy it. orva_PlanFilter splits the text into conjuncts, reads each as key, operator and
 * constant, and drops those it cannot use; dropping one only widens the candidate set.
 * orva_ApplyFilterPlan later pairs the ranges with orders, collects the records of each range and
 * intersects them. The result stays in the plan and is reused until the orders used, their key
 * generations or the record count change.
 */
#include "server/registry/filter_plan.h"

#include <algorithm>
#include <cctype>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "rdd/record_set.h"
#include "server/registry/order_access.h"
#include "xbase/error.h"
#include "xbase/expression.h"

namespace orva {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// Upper case, without blanks and FIELD-> prefixes, outside strings.
std::string normalise(std::string_view s) {
  std::string out;
  char quote = 0;
  for (char c : s) {
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
    } else if (isQuote(c)) {
      quote = c;
      out += c;
    } else if (c != ' ') {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Cutting the prefix as soon as its last character arrives turns "Upper( field->Name )" into
      // "UPPER(NAME)", so filter and order expressions can be compared as plain text.
      if (out.size() >= 7 && out.compare(out.size() - 7, 7, "FIELD->") == 0) out.resize(out.size() - 7);
    }
  }
  return out;
}

// Splits at the top-level .AND. operators; false when the text has a top-level .OR. (the
// filter is then no conjunction) or its parentheses or quotes do not match.
bool conjuncts(std::string_view s, std::vector<std::string_view>& out) {
  int depth = 0;
  char quote = 0;
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (isQuote(c)) quote = c;
    else if (c == '(') ++depth;
    else if (c == ')' && --depth < 0) return false;
    else if (c == '.' && depth == 0) {
      auto at = [&](std::string_view op) {
        if (s.size() - i < op.size()) return false;
        for (size_t k = 0; k < op.size(); ++k)
          if (std::toupper(static_cast<unsigned char>(s[i + k])) != op[k]) return false;
        return true;
      };
      if (at(".OR.")) return false;
      if (at(".AND.")) {
        out.push_back(s.substr(from, i - from));
        // In "A=1 .AND. B=2" the dot is at 4: the first part is characters 0 to 3, the next starts
        // at 9, and i moves to 8 so that the loop's ++i lands on 9.
        from = i + 5;
        i += 4;
      }
    }
  }
  if (quote != 0 || depth != 0) return false;
  out.push_back(s.substr(from));
  return true;
}

// A literal the optimiser may evaluate once: a number, a string, or CTOD / STOD of a string.
bool isConstant(std::string_view s) {
  if (s.empty()) return false;
  // The search for an inner quote matters: "'x' .OR. B = 'y'" also starts and ends with a quote
  // but is no single literal.
  if (isQuote(s.front())) return s.size() >= 2 && s.back() == s.front() && s.substr(1, s.size() - 2).find(s.front()) == std::string_view::npos;
  size_t i = s.front() == '-' ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) digits = true;
    else if (s[i] == '.' && !dot) dot = true;
    else break;
  }
  // A lone "-" or "." reaches the end without a digit and is refused.
  if (i == s.size()) return digits;
  const size_t open = s.find('('), close = s.rfind(')');
  if (open == std::string_view::npos || close != s.size() - 1) return false;
  const std::string name = normalise(s.substr(0, open));
  if (name != "CTOD" && name != "STOD") return false;
  const std::string_view inner = trim(s.substr(open + 1, close - open - 1));
  // The argument must itself be a quoted string; CTOD(X) could differ from record to record and
  // may not be evaluated once.
  return !inner.empty() && isQuote(inner.front()) && isConstant(inner);
}

// Strips parentheses around the whole text.
std::string_view unwrap(std::string_view s) {
  s = trim(s);
  while (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    int depth = 0;
    bool whole = true;
    for (size_t i = 0; i < s.size() && whole; ++i) {
      // In "(A)=(B)" the first parenthesis closes before the end, so the outer pair does not
      // belong together and stays; "((A=1))" loses both pairs.
      if (s[i] == '(') ++depth;
      else if (s[i] == ')' && --depth == 0 && i + 1 < s.size()) whole = false;
    }
    if (!whole) break;
    s = trim(s.substr(1, s.size() - 2));
  }
  return s;
}

struct Term {
  std::string key;
  std::string op;  // as if the key stood on the left
  xbase::Value value;
};

// Reads one conjunct as key, operator and constant by stopping at the first comparison character
// outside quotes and parentheses. Nullopt means only that the conjunct cannot narrow the
// candidates; the filter itself still tests it.
std::optional<Term> termOf(std::string_view text) {
  text = unwrap(text);
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (isQuote(c)) quote = c;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && (c == '=' || c == '<' || c == '>' || c == '!' || c == '#' || c == '$' || c == ':')) {
      size_t len = (i + 1 < text.size() && (text[i + 1] == '=' || (c == '<' && text[i + 1] == '>'))) ? 2 : 1;
      std::string op(text.substr(i, len));
      // Inequality and substring tests do not describe one contiguous key range.
      if (op == "!=" || op == "<>" || op == "#" || op == "$" || op[0] == ':' || op == "!") return std::nullopt;
      std::string_view left = trim(text.substr(0, i)), right = trim(text.substr(i + len));
      // With the constant on the left the comparison is mirrored: "30 <= AGE" becomes key AGE,
      // operator ">=", value 30.
      if (isConstant(left) && !isConstant(right)) {
        std::swap(left, right);
        if (op[0] == '<') op[0] = '>';
        else if (op[0] == '>') op[0] = '<';
      }
      // Parenthesised groups end here too: for "(A=1 .OR. B=2)" the right side is "1 .OR. B=2",
      // which is no constant.
      if (!isConstant(right) || left.empty()) return std::nullopt;
      Term t;
      t.key = normalise(left);
      t.op = op;
      try {
        // A constant reads no field, so it is evaluated without a work area; a RuntimeError costs
        // this term only, not the whole plan.
        t.value = xbase::Expression::compile(right).eval(nullptr);
      } catch (const xbase::RuntimeError&) {
        return std::nullopt;
      }
      return t;
    }
  }
  return std::nullopt;
}

// Orders numbers and dates only. orva_PlanFilter gives each string equality a range of its own, so
// a string bound is never compared with another.
bool before(const xbase::Value& a, const xbase::Value& b) {
  return a.isDate() ? a.julian() < b.julian() : a.asDouble() < b.asDouble();
}

// A usable order for a range: every record has its key, in ascending tree order.
int orderFor(rdd::OrderSet& set, const FilterPlan::Range& r) {
  for (int n = 1; n <= static_cast<int>(set.count()); ++n) {
    const rdd::TagFacts& f = set.tag(n).facts();
    // A unique, partial, custom or FOR order may lack records that satisfy the filter, and a range
    // collected from it would wrongly exclude them. Tag numbers start at 1, which leaves 0 for
    // "none".
    if (f.unique || f.descending || f.custom || f.partial || !f.forExpr.empty() || f.keyType != r.type) continue;
    if (normalise(f.keyExpr) == r.key) return n;
  }
  return 0;
}

}  // namespace

std::shared_ptr<FilterPlan> orva_PlanFilter(std::string_view text) {
  std::vector<std::string_view> parts;
  if (!conjuncts(text, parts)) return nullptr;
  auto plan = std::make_shared<FilterPlan>();
  for (std::string_view part : parts) {
    std::optional<Term> t = termOf(part);
    if (!t) continue;
    const bool equal = t->op == "=" || t->op == "==";
    char type;
    if (t->value.isString()) {
      // Only equality: the order's collation need not be the comparison's for ranges.
      if (!equal) continue;
      type = 'C';
    } else if (t->value.isNumeric()) {
      type = 'N';
    } else if (t->value.isDate()) {
      type = 'D';
    } else {
      continue;
    }
    // Numbers and dates: plain fields only, whose keys are the fields' exact values.
    if (type != 'C' && !std::all_of(t->key.begin(), t->key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
      continue;
    // Terms on the same number or date key tighten one range: "AGE >= 30 .AND. AGE < 40" gives low
    // 30 and high 40, and a further "AGE > 35" raises low to 35. Equality sets both ends.
    FilterPlan::Range* r = nullptr;
    for (FilterPlan::Range& x : plan->ranges)
      if (type != 'C' && x.key == t->key && x.type == type) r = &x;
    if (r == nullptr) r = &plan->ranges.emplace_back(FilterPlan::Range{t->key, type, std::nullopt, std::nullopt});
    // Bounds are kept inclusive: a strict one only lets a few more candidates through.
    if (equal || t->op[0] == '>')
      if (!r->low || before(*r->low, t->value)) r->low = t->value;
    if (equal || t->op[0] == '<')
      if (!r->high || before(t->value, *r->high)) r->high = t->value;
  }
  if (plan->ranges.empty()) return nullptr;
  return plan;
}

void orva_ApplyFilterPlan(FilterPlan& plan, rdd::WorkArea* wa) {
  rdd::OrderSet* set = orva_OrderSet(wa, false);
  auto* dbf = dynamic_cast<rdd::DbfWorkArea*>(wa);
  if (set == nullptr || dbf == nullptr) return;
  std::vector<std::pair<int, const FilterPlan::Range*>> used;
  std::vector<std::pair<std::string, uint64_t>> from;
  for (const FilterPlan::Range& r : plan.ranges) {
    const int n = orderFor(*set, r);
    if (n == 0) continue;
    rdd::OrderTag& tag = set->tag(n);
    tag.beginRead();  // a shared bag learns of other programs' changes here
    const uint64_t generation = tag.generation();
    tag.endRead();
    used.emplace_back(n, &r);
    from.emplace_back(tag.facts().name, generation);
  }
  if (used.empty()) return;
  const uint32_t records = dbf->table().recCount();
  // Tag names, key generations and the record count together identify the cached set. An append
  // changes the count, a key change the generation; either forces a new collection, since an old
  // set could miss a record that now qualifies.
  if (!plan.candidates || plan.madeFrom != from || plan.madeForRecords != records) {
    auto candidates = std::make_shared<rdd::RecordSet>(records);
    bool first = true;
    for (const auto& [n, r] : used) {
      rdd::RecordSet range(records);
      static const xbase::Value open;
      // A default Value marks an open end. If a collection fails the function returns before
      // touching the plan, so a half-built set is never cached or installed.
      if (!set->collectRange(n, r->low ? *r->low : open, r->high ? *r->high : open, first ? *candidates : range))
        return;
      // The first range is collected straight into the result; intersecting it with an empty
      // initial set would leave no candidates.
      if (!first) candidates->intersect(range);
      first = false;
    }
    plan.candidates = std::move(candidates);
    plan.madeFrom = std::move(from);
    plan.madeForRecords = records;
  }
  wa->setFilterCandidates(plan.candidates);
}

}  // namespace orva
