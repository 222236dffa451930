// Time stamp functions: conversions to and from strings (HB_STOT, HB_TTOS, HB_TSTOSTR,
// HB_STRTOTS, HB_TTOC, HB_CTOT), dates (HB_DTOT, HB_TTOD), numbers (HB_TTON, HB_NTOT and the
// seconds, milliseconds, minutes and hours forms) and the parts of the time. A wrong type is
// the argument error 3012.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/rtl.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

constexpr int kTimeArgError = 3012;

// The day number is widened to 64 bits before the multiplication, because a present-day Julian day
// of about 2.46 million gives some 2.1e14 milliseconds, far more than 32 bits hold.
int64_t totalMillis(const Value& v) { return int64_t(v.julian()) * kMillisPerDay + v.millis(); }

Value fromTotalMillis(int64_t ms) {
  int64_t days = ms / kMillisPerDay, rest = ms % kMillisPerDay;
  // Division truncates toward zero, so a negative total leaves a negative remainder. Borrowing a
  // day keeps the time part within one day: -1 ms becomes day -1 with 86399999 ms.
  if (rest < 0) {
    rest += kMillisPerDay;
    --days;
  }
  return Value::timestamp(static_cast<int32_t>(days), static_cast<int32_t>(rest));
}

// Nothing is checked here: the caller must know that n digits start at position at. stot
// guarantees that with its digit count.
int digitsAt(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t k = 0; k < n; ++k) v = v * 10 + (s[at + k] - '0');
  return v;
}

// The milliseconds of a valid time, -1 otherwise.
int32_t encodeTime(int h, int m, int s, int ms) {
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return -1;
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// HB_STOT's reading: up to 17 leading digits; 8 (or 12 and more) are a date, what follows
// (at least 4 digits) hhmm[ss[fff]]; an invalid date or time part counts as zero.
Value stot(std::string_view s) {
  // Seventeen digits are a full YYYYMMDDhhmmssfff. Counting stops at the first other character, so
  // "20240131 1200" yields only the date.
  size_t n = 0;
  while (n < s.size() && n < 17 && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  int32_t julian = 0, ms = 0;
  size_t at = 0;
  // Lengths of 4 to 7 and 9 to 11 digits hold no date and are read as a time from the first digit:
  // "093015250" is 09:30:15.250 on day zero.
  if (n == 8 || n >= 12) {
    julian = julianFromCivil(digitsAt(s, 0, 4), digitsAt(s, 4, 2), digitsAt(s, 6, 2));
    at = 8;
    n -= 8;
  }
  // From here n counts only the digits from at onwards. "20240131123045" leaves 6 of its 14,
  // giving 12:30:45; a seventh or eighth digit is ignored, since the fraction needs all three of
  // its digits.
  if (n >= 4) {
    const int h = digitsAt(s, at, 2), m = digitsAt(s, at + 2, 2);
    const int sec = n >= 6 ? digitsAt(s, at + 4, 2) : 0;
    const int f = n >= 9 ? digitsAt(s, at + 6, 3) : 0;
    ms = std::max(encodeTime(h, m, sec, f), 0);
  }
  return Value::timestamp(julian, ms);
}

// "YYYY-MM-DD[( |T)hh:mm[:ss[.fff]]]" or a time alone; anything else is the empty stamp.
Value isoToTimestamp(std::string_view s) {
  int32_t julian = 0;
  std::string_view time = s;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    // Only the two dashes have been checked, so the fields go through atoi, which accepts
    // non-digits, and not through digitsAt.
    julian = julianFromCivil(std::atoi(std::string(s.substr(0, 4)).c_str()), std::atoi(std::string(s.substr(5, 2)).c_str()),
                             std::atoi(std::string(s.substr(8, 2)).c_str()));
    // Position 10 is skipped whatever character it holds, and a text of 10 or 11 characters has no
    // time part.
    time = s.size() > 11 ? s.substr(11) : std::string_view();
  }
  // A time that cannot be read counts as midnight and leaves the date in place.
  int32_t ms = time.empty() ? 0 : timeToMillis(time);
  return Value::timestamp(julian, ms < 0 ? 0 : ms);
}

// 45296789 splits into 12, 34, 56 and 789. The hour is not reduced modulo 24, so a count of a day
// or more gives an hour of 24 or above.
void splitTime(int32_t ms, int& h, int& m, int& s, int& f) {
  h = ms / 3600000;
  m = ms / 60000 % 60;
  s = ms / 1000 % 60;
  f = ms % 1000;
}

// A time format: hh mm ss f..f (fraction digits) and pp (AM/PM, which makes hours 12-hour).
std::string formatTime(int32_t ms, std::string_view fmt) {
  int h, m, s, f;
  splitTime(ms, h, m, s, f);
  // The whole format is searched for PP first, because the hours normally come before the mark and
  // their value depends on it.
  bool ampm = false;
  for (size_t i = 0; i + 1 < fmt.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(fmt[i])) == 'P' && std::toupper(static_cast<unsigned char>(fmt[i + 1])) == 'P') ampm = true;
  std::string out;
  char buf[8];
  for (size_t i = 0; i < fmt.size();) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(fmt[i])));
    // A run of one letter, in either case, is taken as a unit. "hhhh" therefore still writes two
    // digits, while a single h, m, s or p falls through to the literal branch.
    size_t run = 1;
    while (i + run < fmt.size() && std::toupper(static_cast<unsigned char>(fmt[i + run])) == u) ++run;
    if (u == 'H' && run >= 2) {
      // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 01.
      std::snprintf(buf, sizeof buf, "%02d", ampm ? (h % 12 == 0 ? 12 : h % 12) : h);
      out += buf;
    } else if (u == 'M' && run >= 2) {
      std::snprintf(buf, sizeof buf, "%02d", m);
      out += buf;
    } else if (u == 'S' && run >= 2) {
      std::snprintf(buf, sizeof buf, "%02d", s);
      out += buf;
    } else if (u == 'F') {
      std::snprintf(buf, sizeof buf, "%03d", f);
      // The fraction is cut, not rounded: 789 ms gives "78" for ff. More than three f's still give
      // three digits.
      out += std::string(buf).substr(0, std::min<size_t>(run, 3));
    } else if (u == 'P' && run >= 2) {
      out += h >= 12 ? "PM" : "AM";
    } else {
      out.append(fmt.substr(i, run));
    }
    i += run;
  }
  return out;
}

// A time text with an optional AM/PM mark.
int32_t parseTime(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  int shift = -1;  // -1 none, 0 AM, 12 PM
  if (t.size() >= 2) {
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(t[t.size() - 2])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
    if ((a == 'A' || a == 'P') && b == 'M') {
      shift = a == 'P' ? 12 : 0;
      t.remove_suffix(2);
    }
  }
  int32_t ms = timeToMillis(t);
  // An unreadable time becomes midnight, so callers never see a negative count.
  if (ms < 0) return 0;
  if (shift >= 0) {
    const int h = ms / 3600000;
    // h keeps the hour as written, so both tests see 12. 12:30 AM drops to 00:30 and stays there;
    // 12:30 PM drops to 00:30 and is then moved back to 12:30. An hour above 12, as in "13:00 PM",
    // is left alone.
    if (h == 12) ms -= 12 * 3600000;
    if (h <= 12) ms += shift * 3600000;
  }
  return ms;
}

Value number(double d) { return Value::number(d); }

}  // namespace

// The handlers index a[n] only after argAt(a, n) has passed a type test. Keep that order in new
// ones, since a call may bring fewer arguments.
void registerTimestampFunctions(FunctionRegistry& r) {
  r.add("HB_STOT", [](CallContext&, Args a) -> Value {
    // Unlike HB_STRTOTS, a value that is not a string gives the empty stamp here, not an argument
    // error.
    if (!argAt(a, 0).isString()) return Value::timestamp(0, 0);
    return stot(a[0].str());
  });
  r.add("HB_TTOS", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    return Value::string(timestampToStr(a[0].julian(), a[0].millis()));
  });
  // HB_TSTOSTR(t[, packed]): "YYYY-MM-DD hh:mm:ss.fff"; packed drops a zero time.
  r.add("HB_TSTOSTR", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    std::string s = timestampToIso(a[0].julian(), a[0].millis());
    if (argAt(a, 1).isLogical() && a[1].asLogical()) {
      // The order matters, as each cut exposes the ending the next one looks for: " 00:00:00.000"
      // shrinks to " 00:00:00", then " 00:00", then nothing. "08:15:00.000" stops at "08:15", and
      // a non-zero fraction blocks all three cuts.
      if (s.ends_with(".000")) s.resize(s.size() - 4);
      if (s.ends_with(":00")) s.resize(s.size() - 3);
      if (s.ends_with(" 00:00")) s.resize(s.size() - 6);
    }
    return Value::string(s);
  });
  r.add("HB_STRTOTS", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(kTimeArgError);
    return isoToTimestamp(a[0].str());
  });
  r.add("HB_DTOT", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    // Only the day of the first argument is used. The time comes from the second, as text or as a
    // number of seconds (30.5 gives 30500 ms); unreadable or negative times become zero.
    int64_t ms = 0;
    if (argAt(a, 1).isString()) ms = std::max(timeToMillis(a[1].str()), 0);
    else if (argAt(a, 1).isNumeric()) ms = std::max<int64_t>(std::llround(a[1].asDouble() * 1000), 0);
    // The clamp keeps the narrowing to 32 bits in range.
    return Value::timestamp(a[0].julian(), static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX)));
  });
  r.add("HB_TTOD", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    return Value::date(a[0].julian());
  });
  // Builds one handler per part: 0 is the hour, 1 the minute and 2 the seconds with the
  // milliseconds as their fraction, such as 56.789.
  auto part = [](int which) {
    return [which](CallContext& c, Args a) -> Value {
      if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
      int h, m, s, f;
      splitTime(a[0].millis(), h, m, s, f);
      if (which == 2) return Value::number(s + f / 1000.0, 3, 3);
      return Value::integer(which == 0 ? h : m, 3);
    };
  };
  r.add("HB_HOUR", part(0));
  r.add("HB_MINUTE", part(1));
  r.add("HB_SEC", part(2));
  // HB_TTOC(t[, dateFormat[, timeFormat]]): an empty format leaves its part out.
  r.add("HB_TTOC", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    // An empty string still counts as a given format, so it suppresses the part; only an argument
    // that is not a string falls back to the setting.
    const std::string dfmt = argAt(a, 1).isString() ? std::string(a[1].str()) : effectiveDateFormat();
    const std::string tfmt = argAt(a, 2).isString() ? std::string(a[2].str()) : threadSettings().timeFormat;
    std::string out = dfmt.empty() ? std::string() : formatDate(a[0].julian(), dfmt);
    if (!tfmt.empty()) {
      // The blank is added only after a date, so a time on its own does not start with one.
      if (!out.empty()) out.push_back(' ');
      out += formatTime(a[0].millis(), tfmt);
    }
    return Value::string(out);
  });
  r.add("HB_CTOT", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isString()) return c.argError(kTimeArgError);
    std::string_view s = a[0].str();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // Only the first blank splits, so in "01/31/2024 11:05 PM" the mark stays with the time for
    // parseTime.
    const size_t sp = s.find(' ');
    const std::string_view dpart = s.substr(0, sp);
    const std::string_view tpart = sp == std::string_view::npos ? std::string_view() : s.substr(sp + 1);
    const int32_t j = argAt(a, 1).isString() ? ctod(dpart, a[1].str(), threadSettings().epoch) : ctod(dpart);
    return Value::timestamp(j, tpart.empty() ? 0 : parseTime(tpart));
  });
  r.add("HB_TTON", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    return number(a[0].julian() + a[0].millis() / double(kMillisPerDay));
  });
  r.add("HB_NTOT", [](CallContext&, Args a) -> Value {
    const double d = argAt(a, 0).asDouble();
    // Rounding down keeps the fraction positive: -0.25 is day -1 at 18:00. A fraction that rounds
    // up to a full day is carried into the next day by fromTotalMillis.
    const double day = std::floor(d);
    return fromTotalMillis(static_cast<int64_t>(day) * kMillisPerDay + std::llround((d - day) * kMillisPerDay));
  });
  // Whole time stamps as seconds, milliseconds, minutes or hours, and back.
  r.add("HB_TTOSEC", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    // The count starts at day zero, so it includes the date and not just the time of day.
    return number(totalMillis(a[0]) / 1000.0);
  });
  r.add("HB_TTOMSEC", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    return number(static_cast<double>(totalMillis(a[0])));
  });
  r.add("HB_TTOMIN", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    return number(totalMillis(a[0]) / 60000.0);
  });
  r.add("HB_TTOHOUR", [](CallContext& c, Args a) -> Value {
    if (!argAt(a, 0).isDateTime()) return c.argError(kTimeArgError);
    return number(totalMillis(a[0]) / 3600000.0);
  });
  // The value is rounded to whole milliseconds, so 1.5 seconds is 1500; negative input ends on a
  // day before zero.
  r.add("HB_SECTOT", [](CallContext&, Args a) { return fromTotalMillis(std::llround(argAt(a, 0).asDouble() * 1000)); });
  r.add("HB_MSECTOT", [](CallContext&, Args a) { return fromTotalMillis(std::llround(argAt(a, 0).asDouble())); });
  // Days as hours, minutes, seconds, milliseconds.
  r.add("HB_NTOHOUR", [](CallContext&, Args a) { return number(argAt(a, 0).asDouble() * 24); });
  r.add("HB_NTOMIN", [](CallContext&, Args a) { return number(argAt(a, 0).asDouble() * 1440); });
  r.add("HB_NTOSEC", [](CallContext&, Args a) { return number(argAt(a, 0).asDouble() * 86400); });
  // This one rounds to an integer value, while the three before it keep their fraction: 0.5 gives
  // 43200000.
  r.add("HB_NTOMSEC", [](CallContext&, Args a) { return Value::integer(std::llround(argAt(a, 0).asDouble() * kMillisPerDay)); });
}

}  // namespace orva::xbase
