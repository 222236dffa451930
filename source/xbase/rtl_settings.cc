// SET() and __SETCENTURY(): reading and changing the calling thread's settings by the
// runtime's set numbers. SET(n) answers the current value; SET(n, x) answers it too and then
// applies x when x has a type the setting takes (anything else leaves it unchanged, as the
// runtime does). Set numbers of settings this runtime does not keep answer NIL and ignore
// the new value.
#include "xbase/codepage.h"
#include "xbase/error.h"
#include "xbase/rtl.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

// The runtime's set numbers of the settings ThreadSettings keeps, by kind.
struct LogicalSetting {
  int number;
  bool ThreadSettings::*field;
};
constexpr LogicalSetting kLogicalSettings[] = {
    {1, &ThreadSettings::exact},    {2, &ThreadSettings::fixed},        {11, &ThreadSettings::deleted},
    {45, &ThreadSettings::autopen}, {106, &ThreadSettings::hardcommit},
};
struct NumberSetting {
  int number;
  int ThreadSettings::*field;
};
constexpr NumberSetting kNumberSettings[] = {
    {3, &ThreadSettings::decimals}, {5, &ThreadSettings::epoch}, {46, &ThreadSettings::autorder},
};
// FILECASE and DIRCASE.
constexpr LogicalSetting kCaseSettings[] = {{102, &ThreadSettings::fileCaseLower}, {103, &ThreadSettings::dirCaseLower}};
constexpr int kSetDateFormat = 4;
constexpr int kSetCodepage = 114;
constexpr int kSetTimeFormat = 116;

// The case settings' values: 0 mixed, 1 lower, 2 upper.
constexpr int kCaseMixed = 0;
constexpr int kCaseLower = 1;

bool startsWithWord(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if ((s[i] & ~0x20) != word[i]) return false;
  return true;
}

// A logical setting's new value: a logical, or a text beginning "ON" / "OFF".
bool logicalArg(const Value& v, bool current) {
  if (v.isLogical()) return v.asLogical();
  if (v.isString()) {
    if (startsWithWord(v.str(), "ON")) return true;
    if (startsWithWord(v.str(), "OFF")) return false;
  }
  return current;
}

// A numeric setting's new value; a negative number is an argument error (2020).
int numberArg(CallContext& c, const Value& v, int current) {
  if (!v.isNumeric()) return current;
  const int64_t n = intParam(v);
  if (n < 0 || n > 0x7FFFFFFF) {
    c.argError(2020);
    return current;
  }
  return static_cast<int>(n);
}

// FILECASE / DIRCASE: a number 0..2 or "LOWER", "UPPER", "MIXED"; only lower case is kept as a
// setting of its own, upper behaves as mixed here.
bool caseArg(CallContext& c, const Value& v, bool lower) {
  if (v.isNumeric()) {
    const int64_t n = intParam(v);
    if (n < 0 || n > 2) {
      c.argError(2020);
      return lower;
    }
    return n == kCaseLower;
  }
  if (v.isString()) {
    if (startsWithWord(v.str(), "LOWER")) return true;
    if (startsWithWord(v.str(), "UPPER") || startsWithWord(v.str(), "MIXED")) return false;
    c.argError(2020);
  }
  return lower;
}

Value caseValue(bool lower) { return Value::integer(lower ? kCaseLower : kCaseMixed); }

Value setValue(CallContext& c, int number, const Value* x) {
  ThreadSettings& s = threadSettings();
  for (const LogicalSetting& k : kLogicalSettings) {
    if (k.number != number) continue;
    const Value old = Value::logical(s.*k.field);
    if (x) s.*k.field = logicalArg(*x, s.*k.field);
    return old;
  }
  for (const NumberSetting& k : kNumberSettings) {
    if (k.number != number) continue;
    const Value old = Value::integer(s.*k.field);
    if (x) s.*k.field = numberArg(c, *x, s.*k.field);
    return old;
  }
  for (const LogicalSetting& k : kCaseSettings) {
    if (k.number != number) continue;
    const Value old = caseValue(s.*k.field);
    if (x) s.*k.field = caseArg(c, *x, s.*k.field);
    return old;
  }
  const bool text = x && x->isString();
  switch (number) {
    case kSetDateFormat: {
      const Value old = Value::string(s.dateFormat);
      if (text) setDateFormat(x->str());
      return old;
    }
    case kSetCodepage: {
      const Value old = Value::string(s.codepage);
      if (text) {
        // An unknown codepage is refused and the active one stays.
        if (const Codepage* cp = findCodepage(x->str())) s.codepage = std::string(cp->id());
        else c.argError(1302);
      }
      return old;
    }
    case kSetTimeFormat: {
      const Value old = Value::string(s.timeFormat);
      if (text) s.timeFormat = std::string(x->str());
      return old;
    }
    default:
      return Value();
  }
}

}  // namespace

void registerSettingFunctions(FunctionRegistry& r) {
  r.add("SET", [](CallContext& c, Args a) -> Value {
    const Value& n = argAt(a, 0);
    if (!n.isNumeric()) return Value();
    return setValue(c, static_cast<int>(intParam(n)), a.size() >= 2 ? &a[1] : nullptr);
  });
  r.add("__SETCENTURY", [](CallContext&, Args a) -> Value {
    const bool old = threadSettings().century;
    if (!a.empty()) setCentury(logicalArg(a[0], old));
    return Value::logical(old);
  });
}

}  // namespace orva::xbase
