// Date functions of the runtime library: DTOS/STOD/DTOC/CTOD and their HB_ forms, the parts
// and names of a date, today, HB_WEEK, and the seconds-of-day helpers (SECS, TSTRING, ...).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/rtl.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

const Value& arg(Args a, size_t i) { return argAt(a, i); }
Value str(std::string_view s) { return Value::string(s); }
// A timestamp is reduced to its day, and anything that is not a date becomes day 0, the empty
// date.
int32_t dateArg(const Value& v) { return v.isDateTime() ? v.julian() : 0; }

// "hh:mm:ss" of a count of seconds (wrapping at a day).
std::string clockText(int64_t secs) {
  // The remainder keeps the sign of the count in C++, so a negative one needs a day added: -1
  // becomes 86399, or 23:59:59. Going the other way, 90061 wraps to 3661, or 01:01:01.
  secs %= 86400;
  if (secs < 0) secs += 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

}  // namespace

void registerDateFunctions(FunctionRegistry& r) {
  r.add("DTOS", [](CallContext& c, Args a) -> Value {
    // A timestamp passes this test as well as a date; its time of day is left out of the result.
    if (!arg(a, 0).isDateTime()) return c.argError(1120);
    return str(dtos(arg(a, 0).julian()));
  });
  // One function serves both names. Unlike CTOD it raises no error for a wrong type but answers
  // the empty date.
  auto stodFn = [](CallContext&, Args a) -> Value {
    return Value::date(arg(a, 0).isString() ? stod(arg(a, 0).str()) : 0);
  };
  r.add("STOD", stodFn);
  r.add("HB_STOD", stodFn);
  r.add("DTOC", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isDateTime()) return c.argError(1118);
    return str(dtoc(arg(a, 0).julian()));
  });
  r.add("CTOD", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(1119);
    return Value::date(ctod(arg(a, 0).str()));
  });
  // Makes the function for one part of a date: `which` selects year (0), month (1) or day, `sub`
  // is the argument error's subcode and `width` goes with the result. The inner lambda captures
  // them by value because it is kept by the registry after this call has returned.
  auto part = [](int which, int sub, int width) {
    return [which, sub, width](CallContext& c, Args a) -> Value {
      if (!arg(a, 0).isDateTime()) return c.argError(sub);
      const CivilDate d = civilFromJulian(arg(a, 0).julian());
      return Value::integer(which == 0 ? d.year : which == 1 ? d.month : d.day, width);
    };
  };
  r.add("YEAR", part(0, 1112, 5));
  r.add("MONTH", part(1, 1113, 3));
  r.add("DAY", part(2, 1114, 3));
  r.add("DOW", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isDateTime()) return c.argError(1115);
    // Days count from Sunday as 1 to Saturday as 7, which is what HB_WEEK's arithmetic and CDOW's
    // name look-up build on.
    return Value::integer(dow(arg(a, 0).julian()), 3);
  });
  r.add("CDOW", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isDateTime()) return c.argError(1117);
    return str(dayName(dow(arg(a, 0).julian())));
  });
  r.add("CMONTH", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isDateTime()) return c.argError(1116);
    return str(monthName(civilFromJulian(arg(a, 0).julian()).month));
  });
  r.add("DATE", [](CallContext&, Args) { return Value::date(todayJulian()); });
  r.add("TIME", [](CallContext&, Args) {
    // The fraction is cut off, not rounded, so the clock does not run ahead: 45296.78 seconds
    // shows as 12:34:56.
    const int s = static_cast<int>(secondsOfDay());
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
    return str(buf);
  });
  // Rounds to hundredths before tagging the number with two decimals, so the stored value agrees
  // with what is displayed: 45296.789 becomes 45296.79.
  r.add("SECONDS", [](CallContext&, Args) { return Value::numberDec(std::round(secondsOfDay() * 100) / 100, 2); });
  r.add("HB_DATE", [](CallContext&, Args a) -> Value {
    // Without arguments this is today's date, like DATE(); otherwise year, month and day are taken
    // in that order.
    if (a.empty()) return Value::date(todayJulian());
    return Value::date(julianFromCivil(static_cast<int>(arg(a, 0).asInteger()), static_cast<int>(arg(a, 1).asInteger()),
                                       static_cast<int>(arg(a, 2).asInteger())));
  });
  r.add("HB_DTOC", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isDateTime()) return c.argError(1118);
    // A string as second argument replaces the format in force for this call alone; any other type
    // is ignored.
    const std::string fmt = arg(a, 1).isString() ? std::string(arg(a, 1).str()) : effectiveDateFormat();
    return str(formatDate(dateArg(arg(a, 0)), fmt));
  });
  r.add("HB_CTOD", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isString()) return c.argError(3012);
    const std::string fmt = arg(a, 1).isString() ? std::string(arg(a, 1).str()) : effectiveDateFormat();
    // Format and epoch are handed over explicitly, so a format given by the caller is still
    // combined with the thread's own epoch setting.
    return Value::date(ctod(arg(a, 0).str(), fmt, threadSettings().epoch));
  });
  // ISO 8601 week number (weeks start on Monday; week 1 holds the year's first Thursday).
  r.add("HB_WEEK", [](CallContext& c, Args a) -> Value {
    if (!arg(a, 0).isDateTime()) return c.argError(3012);
    const int32_t j = arg(a, 0).julian();
    // The empty date belongs to no week and answers 0.
    if (j <= 0) return Value::integer(0);
    const int isoDay = (dow(j) + 5) % 7 + 1;  // Monday 1 .. Sunday 7
    // The Thursday of the same week decides which year the week belongs to. For Friday 1 January
    // 2021, isoDay is 5 and the Thursday is 31 December 2020.
    const int32_t thursday = j - isoDay + 4;
    // January 1 is taken from the Thursday's year, not the date's. In the 2021 example that is 1
    // January 2020, 365 days earlier, and 365 / 7 + 1 gives week 53.
    const int32_t jan1 = julianFromCivil(civilFromJulian(thursday).year, 1, 1);
    return Value::integer((thursday - jan1) / 7 + 1);
  });
  r.add("HB_CDAY", [](CallContext&, Args a) -> Value {
    const int64_t n = arg(a, 0).isNumeric() ? arg(a, 0).asInteger() : 0;
    // Uses DOW's numbering, so 1 is Sunday; a number outside 1..7 or another type gives an empty
    // string.
    return str(n >= 1 && n <= 7 ? dayName(static_cast<int>(n)) : std::string_view());
  });
  // The seconds-of-day helpers: DAYS(secs), ELAPTIME(start, end), AMPM(time), SECS(time),
  // TSTRING(secs).
  r.add("DAYS", [](CallContext&, Args a) { return Value::integer(static_cast<int64_t>(arg(a, 0).asDouble() / 86400)); });
  r.add("SECS", [](CallContext&, Args a) -> Value {
    if (!arg(a, 0).isString()) return Value::integer(0);
    const int32_t ms = timeToMillis(arg(a, 0).str());
    // A negative count from timeToMillis is treated as unusable text and becomes 0; fractions of a
    // second are dropped.
    return Value::integer(ms < 0 ? 0 : ms / 1000);
  });
  r.add("TSTRING", [](CallContext&, Args a) { return str(clockText(static_cast<int64_t>(arg(a, 0).asDouble()))); });
  r.add("ELAPTIME", [](CallContext&, Args a) -> Value {
    // Both times are reduced to whole seconds first, and text that gives a negative count is taken
    // as midnight.
    const int32_t from = arg(a, 0).isString() ? std::max(timeToMillis(arg(a, 0).str()), 0) / 1000 : 0;
    const int32_t to = arg(a, 1).isString() ? std::max(timeToMillis(arg(a, 1).str()), 0) / 1000 : 0;
    // An end before the start is taken to lie on the next day: 23:00:00 to 01:00:00 is 3600 +
    // 86400 - 82800 = 7200 seconds, or 02:00:00. Equal times give 00:00:00, not a full day.
    return str(clockText(to >= from ? to - from : to + 86400 - from));
  });
  r.add("AMPM", [](CallContext&, Args a) -> Value {
    if (!arg(a, 0).isString()) return str("");
    std::string t(arg(a, 0).str());
    const int h = t.size() >= 2 ? std::atoi(t.substr(0, 2).c_str()) : 0;
    // Hours 0 and 12 both show as 12, so 00:15:00 becomes 12:15:00 am and 13:05:00 becomes
    // 01:05:00 pm.
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    char hh[8];
    std::snprintf(hh, sizeof hh, "%02d", h12);
    // Only the two hour characters are replaced; minutes and seconds stay as passed. Text shorter
    // than two characters is kept whole and counts as hour 0, hence am.
    if (t.size() >= 2) t.replace(0, 2, hh);
    return str(t + (h >= 12 ? " pm" : " am"));
  });
}

}  // namespace orva::xbase
