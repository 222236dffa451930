/*
 * Converts between calendar dates, day numbers and text, with day number 0 standing for an empty
 * or invalid date. julianFromCivil does the range checks for the parsers: stod, ctod and
 * strToTimestamp extract numbers and leave it to reject impossible dates. In the other direction
 * civilFromJulian feeds dtos, whose eight characters formatDate cuts into fields for dtoc. Time
 * stamps pair a day number with milliseconds of the day, split by one helper before printing. No
 * state is kept here; the thread's date format and epoch are read when dtoc or the short ctod
 * runs.
 */
#include "xbase/date.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/ascii.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {
constexpr int32_t kFirstDay = 1721060;  // 0000-01-01

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

// Integer formula that moves January and February to the end of the previous year, so the leap day
// falls last. For 2000-01-01 factor is -1 and the terms are -32074 + 2483334 + 336 - 51 = 2451545.
// The divisions must truncate exactly where they stand; regrouping them shifts dates by a day.
int32_t julianFromCivil(int year, int month, int day) {
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0)) return 0;
  const int factor = month < 3 ? -1 : 0;
  return static_cast<int32_t>((day - 32075) + (1461L * (year + 4800 + factor) / 4) +
                              (367L * (month - 2 - factor * 12) / 12) -
                              (3L * ((year + 4900 + factor) / 100) / 4));
}

// Inverse of julianFromCivil: w counts 400-year cycles of 146097 days, x the years within the
// cycle, v the months counted from March. Day 2451545 gives w = 68, x = 99, v = 11, u = 1, hence
// 2000-01-01. There is no upper limit, so large day numbers yield years beyond 9999.
CivilDate civilFromJulian(int32_t julian) {
  if (julian < kFirstDay) return {};
  int64_t j = int64_t(julian) + 68569;
  const int64_t w = (j * 4) / 146097;
  j -= ((146097 * w) + 3) / 4;
  const int64_t x = 4000 * (j + 1) / 1461001;
  j -= ((1461 * x) / 4) - 31;
  const int64_t v = 80 * j / 2447;
  const int64_t u = v / 11;
  CivilDate out;
  out.year = static_cast<int>(x + u + (w - 49) * 100);
  out.month = static_cast<int>(v + 2 - (u * 12));
  out.day = static_cast<int>(j - (2447 * v / 80));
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
  // One clock reading supplies both the whole seconds and the fraction; two readings could fall on
  // either side of a second and make the result jump.
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const double frac =
      static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000) / 1e6;
  return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + frac;
}

std::string dtos(int32_t julian) {
  if (julian <= 0) return std::string(8, ' ');
  const CivilDate d = civilFromJulian(julian);
  // Positive day numbers before year 0 come back from civilFromJulian as all zeros and become
  // "00000000", distinct from the blanks of an empty date.
  if (d.month <= 0 || d.day <= 0) return std::string(8, '0');
  // Each digit modulo 10, as the runtime writes years beyond 9999.
  std::string out(8, '0');
  const int parts[8] = {d.year / 1000, d.year / 100, d.year / 10, d.year, d.month / 10, d.month, d.day / 10, d.day};
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>('0' + parts[i] % 10);
  return out;
}

int32_t stod(std::string_view text) {
  // With seven characters the last position contributes 0 - '0' = -48, so "2024015" has day 5 * 10
  // - 48 = 2 and reads as 2 January 2024.
  if (text.size() < 7) return 0;
  // The runtime reads eight characters; the eighth of a 7-character text is its terminator.
  auto at = [&](size_t i) -> int { return i < text.size() ? static_cast<signed char>(text[i]) : 0; };
  const int year = (at(0) - '0') * 1000 + (at(1) - '0') * 100 + (at(2) - '0') * 10 + (at(3) - '0');
  const int month = (at(4) - '0') * 10 + (at(5) - '0');
  const int day = (at(6) - '0') * 10 + (at(7) - '0');
  return julianFromCivil(year, month, day);
}

// Walks the format one run of equal letters at a time, ignoring case, and writes as many
// characters as the run is long. The first run of D, M or Y gets digits; a later run of the same
// letter is written as upper-case letters, so "dd/dd" on the 31st gives "31/DD". Empty dates give
// blank fields because dtos supplies blanks.
std::string formatDate(int32_t julian, std::string_view format) {
  const std::string date = dtos(julian);  // 8 characters: digits, zeros or blanks
  int size = static_cast<int>(format.size());
  if (size > 10) size = 10;
  std::string out;
  int count = 0;
  size_t p = 0;
  bool usedD = false, usedM = false, usedY = false;
  while (count < size) {
    const char digit = asciiUpper(format[p]);
    ++p;
    int run = 1;
    while (p < format.size() && asciiUpper(format[p]) == digit && count < size) {
      ++p;
      // The run stops growing at the space left, while the surplus letters are still consumed. In
      // "dd/mm/yyyyyy" six characters are already out, so the run is held at 4 and the full year
      // appears.
      if (count + run < size) ++run;
    }
    auto put = [&](char c) {
      out.push_back(c);
      ++count;
    };
    auto emitField = [&](bool& used, const char* src, int srcLen) {
      // The runtime's fall-through: 4 digits for D/M write "00" + the two digits, Y writes the
      // year's last `run` digits (at most 4); longer runs repeat the letter.
      int n = run;
      // A run above 4 takes one digit from the source and fills the rest with the letter: "yyyyy"
      // in 2024 gives "4YYYY".
      const int want = run > 4 ? 1 : run;
      if (!used && srcLen == 2 && run == 3) {
        // Three D or M digits: the tens digit twice ("ddd" of the 31st is "331").
        for (int k : {0, 0, 1})
          if (count < size) {
            put(src[k]);
            --n;
          }
      } else if (!used) {
        for (int k = srcLen - want; k < srcLen && count < size; ++k) {
          put(k < 0 ? '0' : src[k]);
          --n;
        }
      }
      while (n-- > 0 && count < size) put(digit);
      used = true;
    };
    switch (digit) {
      case 'D': emitField(usedD, date.data() + 6, 2); break;
      case 'M': emitField(usedM, date.data() + 4, 2); break;
      case 'Y': emitField(usedY, date.data(), 4); break;
      default:
        while (run-- > 0 && count < size) put(digit);
    }
  }
  return out;
}

std::string dtoc(int32_t julian) { return formatDate(julian, effectiveDateFormat()); }

int32_t ctod(std::string_view text) { return ctod(text, effectiveDateFormat(), threadSettings().epoch); }

// Ranks D, M and Y by first appearance in the format, then hands the groups of digits in the text
// to them in that order. Separators need not match the format, and groups after the third are
// ignored. A day or month that gets no digits stays 0 and makes the result 0.
int32_t ctod(std::string_view text, std::string_view format, int epoch) {
  int dValue = 0, mValue = 0, yValue = 0;
  int dPos = 0, mPos = 0, yPos = 0;
  for (char c : format) {
    switch (c) {
      case 'D':
      case 'd':
        if (dPos == 0) dPos = (mPos == 0 && yPos == 0) ? 1 : (mPos == 0 || yPos == 0) ? 2 : 3;
        break;
      case 'M':
      case 'm':
        if (mPos == 0) mPos = (dPos == 0 && yPos == 0) ? 1 : (dPos == 0 || yPos == 0) ? 2 : 3;
        break;
      case 'Y':
      case 'y':
        if (yPos == 0) yPos = (mPos == 0 && dPos == 0) ? 1 : (mPos == 0 || dPos == 0) ? 2 : 3;
        break;
      default: break;
    }
  }
  // Starting at 1 keeps leading non-digits from ending a group that has not begun. After a digit
  // it is 0, so the first separator moves every rank down by one and further separators in a row
  // do nothing.
  int nonDigit = 1;
  for (char c : text) {
    if (c == 0) break;
    if (c >= '0' && c <= '9') {
      if (dPos == 1) dValue = dValue * 10 + (c - '0');
      else if (mPos == 1) mValue = mValue * 10 + (c - '0');
      else if (yPos == 1) yValue = yValue * 10 + (c - '0');
      nonDigit = 0;
      // Stops long digit strings before the next multiplication could overflow an int.
      if (dValue > 100000 || mValue > 100000 || yValue > 100000) return 0;
    } else if (nonDigit++ == 0) {
      --dPos;
      --mPos;
      --yPos;
    }
  }
  // Widens by value, not by digit count, so "0024" is treated like "24". With epoch 1930, low is
  // 30 and century 19: 30 becomes 1930 and 29 becomes 2029. A text without a year has value 0 and
  // becomes 2000.
  if (yValue >= 0 && yValue < 100) {
    const int low = epoch % 100;
    const int century = epoch / 100;
    yValue += (yValue >= low) ? century * 100 : century * 100 + 100;
  }
  return julianFromCivil(yValue, mValue, dValue);
}

int dow(int32_t julian) {
  if (julian <= 0) return 0;
  // Day 2451545, a Saturday: 2451546 % 7 = 6, plus 1 gives 7. The 64-bit sum cannot overflow at
  // the largest day number.
  return static_cast<int>((int64_t(julian) + 1) % 7) + 1;
}

std::string_view dayName(int d) {
  static constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
  return (d >= 1 && d <= 7) ? kDays[d - 1] : std::string_view();
}

std::string_view monthName(int m) {
  static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",
                                                 "May",     "June",     "July",      "August",
                                                 "September", "October", "November", "December"};
  return (m >= 1 && m <= 12) ? kMonths[m - 1] : std::string_view();
}

namespace {
// Negative input counts as midnight. Hours are not wrapped at 24, so 86400000 gives hour 24.
void splitMillis(int32_t millis, int& h, int& m, int& s, int& f) {
  if (millis < 0) millis = 0;
  h = millis / 3600000;
  m = (millis / 60000) % 60;
  s = (millis / 1000) % 60;
  f = millis % 1000;
}
}  // namespace

std::string timestampToIso(int32_t julian, int32_t millis, bool timeOnlyWhenNoDate) {
  int h, m, s, f;
  splitMillis(millis, h, m, s, f);
  char buf[64];
  if (julian == 0 && timeOnlyWhenNoDate) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, m, s, f);
  } else {
    const CivilDate d = civilFromJulian(julian);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day, h, m, s, f);
  }
  return buf;
}

// Unlike dtos, an empty date is written as eight zeros, not blanks, which keeps the text numeric.
std::string timestampToStr(int32_t julian, int32_t millis) {
  int h, m, s, f;
  splitMillis(millis, h, m, s, f);
  const CivilDate d = civilFromJulian(julian);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", d.year, d.month, d.day, h, m, s, f);
  return buf;
}

int32_t timeToMillis(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  int parts[3] = {0, 0, 0};
  int n = 0;
  int fraction = 0;
  // After the loop n is the number of parts read, because the last part is counted before the
  // break. A fraction is accepted only when n is 3, so "12:30.5" fails.
  for (; n < 3; ++n) {
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) {
      if (n == 0) return -1;
      break;
    }
    int v = 0, digits = 0;
    // At most two digits belong to a part; a third stays unread and fails the end-of-text check.
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && digits < 2) {
      v = v * 10 + (t[i] - '0');
      ++i;
      ++digits;
    }
    parts[n] = v;
    if (i < t.size() && t[i] == ':' && n < 2) {
      ++i;
      continue;
    }
    ++n;
    break;
  }
  if (i < t.size() && (t[i] == '.' || t[i] == ',') && n == 3) {
    ++i;
    // The scale runs 100, 10, 1, 0: ".5" gives 500 and digits past the third add nothing.
    int scale = 100;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      fraction += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  while (i < t.size() && t[i] == ' ') ++i;
  if (i != t.size()) return -1;
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return -1;
  return parts[0] * 3600000 + parts[1] * 60000 + parts[2] * 1000 + fraction;
}

// Positions are counted in digits alone, so separators may stand anywhere. A single digit where a
// pair of hour, minute or second digits is due is ignored. julian is written before the time is
// checked, so use the outputs only when the result is true.
bool strToTimestamp(std::string_view text, int32_t& julian, int32_t& millis) {
  // Digits only, in order: YYYYMMDD hhmmss fff; separators between groups are skipped.
  std::string digits;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    else if (c != ' ' && c != '-' && c != ':' && c != '.' && c != '/' && c != 'T') return false;
  }
  if (digits.size() < 8) return false;
  const int year = std::stoi(digits.substr(0, 4));
  const int month = std::stoi(digits.substr(4, 2));
  const int day = std::stoi(digits.substr(6, 2));
  julian = julianFromCivil(year, month, day);
  // Eight zeros are accepted as the empty date, which lets a time stamp carry a time alone;
  // another text that yields day 0 is an invalid date.
  if (julian == 0 && !(year == 0 && month == 0 && day == 0)) return false;
  int h = 0, m = 0, s = 0, f = 0;
  if (digits.size() >= 10) h = std::stoi(digits.substr(8, 2));
  if (digits.size() >= 12) m = std::stoi(digits.substr(10, 2));
  if (digits.size() >= 14) s = std::stoi(digits.substr(12, 2));
  if (digits.size() >= 15) {
    // The fraction is padded on the right: "5" means 500 milliseconds, not 5.
    std::string fr = digits.substr(14, 3);
    while (fr.size() < 3) fr.push_back('0');
    f = std::stoi(fr);
  }
  if (h > 23 || m > 59 || s > 59) return false;
  millis = h * 3600000 + m * 60000 + s * 1000 + f;
  return true;
}

std::string timestampToText(int32_t julian, int32_t millis) {
  int h, m, s, f;
  splitMillis(millis, h, m, s, f);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, m, s, f);
  if (julian == 0) return buf;
  return dtoc(julian) + " " + buf;
}

}  // namespace orva::xbase
