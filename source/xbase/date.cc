#include "xbase/date.h"

#include <cctype>
#include <chrono>
#include <ctime>

#include "xbase/settings.h"

namespace orva::xbase {

int32_t julianFromCivil(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return 0;
  const int a = (14 - month) / 12;
  const int y = year + 4800 - a;
  const int m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

CivilDate civilFromJulian(int32_t julian) {
  if (julian <= 0) return {};
  const int64_t a = int64_t(julian) + 32044;
  const int64_t b = (4 * a + 3) / 146097;
  const int64_t c = a - 146097 * b / 4;
  const int64_t d = (4 * c + 3) / 1461;
  const int64_t e = c - 1461 * d / 4;
  const int64_t m = (5 * e + 2) / 153;
  CivilDate out;
  out.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  out.month = static_cast<int>(m + 3 - 12 * (m / 10));
  out.year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return out;
}

namespace {
std::tm localNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

int32_t todayJulian() {
  const std::tm tm = localNow();
  return julianFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

double secondsOfDay() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const double frac =
      static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000) / 1e6;
  return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + frac;
}

std::string dtoc(int32_t julian) {
  const ThreadSettings& s = threadSettings();
  const CivilDate d = civilFromJulian(julian);
  std::string out;
  const std::string& f = s.dateFormat;
  for (size_t i = 0; i < f.size();) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    size_t run = 1;
    while (i + run < f.size() &&
           std::toupper(static_cast<unsigned char>(f[i + run])) == c) ++run;
    int value = -1;
    size_t width = run;
    if (c == 'D') value = d.day;
    else if (c == 'M') value = d.month;
    else if (c == 'Y') {
      value = d.year;
      width = s.century ? 4 : (run >= 4 ? 2 : run);
    }
    if (value < 0) {
      out.append(f, i, run);
    } else if (julian <= 0) {
      out.append(width, ' ');
    } else {
      std::string digits = std::to_string(value);
      while (digits.size() < width) digits.insert(digits.begin(), '0');
      out += digits.substr(digits.size() - width);
    }
    i += run;
  }
  return out;
}

}  // namespace orva::xbase
