/*
 * Rounds and prints numbers by working on decimal digits instead of binary fractions.
 * significant() turns a magnitude into a digit string, roundAt() rounds that string in place, and
 * then roundNumber() parses it back while decimalDigits() splits it for formatNumber(). Integers
 * skip this path and keep all their digits.
 */
#include "xbase/numeric.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orva::xbase {

int constantIntWidth(int64_t i) noexcept {
  if (i <= -1000000000LL) return 20;
  int w = 10;
  // From ten digits on, the result is the digit count plus one: 1234567890 loops once and gives
  // 11, while 999999999 stays at 10.
  while (i >= 1000000000LL) {
    ++w;
    i /= 10;
  }
  return w;
}

namespace {

// 17 digits: a leading 0 (room for a carry) and the 16 significant digits of |d|; `point` is
// the number of digits before the decimal point.
struct Digits {
  char d[18];
  int point;
};

Digits significant(double a) {
  Digits out;
  char buf[40];
  // One digit before the point and 15 after it make 16 digits: 1.005 becomes "01005000000000000"
  // with `point` 2.
  std::snprintf(buf, sizeof buf, "%.15e", a);
  out.d[0] = '0';
  int n = 1;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') out.d[n++] = *p;
  out.d[n] = 0;
  const int exp = (*p == 'e') ? std::atoi(p + 1) : 0;
  out.point = exp + 2;  // the leading '0' plus exp + 1 digits
  return out;
}

// Rounds half up (on magnitudes) keeping `keep` digits; later digits become '0'.
// Returns false when everything rounds away (keep <= 0 and the first digit is below 5).
void roundAt(Digits& g, int keep) {
  constexpr int kLen = 17;
  if (keep >= kLen) return;
  // The rounding place lies left of the leading 0, so nothing of the number is left.
  if (keep < 0) {
    for (int i = 0; i < kLen; ++i) g.d[i] = '0';
    return;
  }
  const bool up = g.d[keep] >= '5';
  for (int i = keep; i < kLen; ++i) g.d[i] = '0';
  if (up) {
    int i = keep - 1;
    // The carry stops at the leading 0 at the latest: 9.6 to no decimals is "096...", which
    // becomes "100..." and reads as 10.
    while (i >= 0) {
      if (g.d[i] == '9') {
        g.d[i] = '0';
        --i;
      } else {
        ++g.d[i];
        break;
      }
    }
  }
}

}  // namespace

void decimalDigits(double d, int dec, std::string& intPart, std::string& fracPart, bool& negative) {
  if (dec < 0) dec = 0;
  const double a = std::fabs(d);
  intPart.clear();
  fracPart.clear();
  bool nonzero = false;
  if (a == 0) {
    intPart = "0";
    fracPart.assign(static_cast<size_t>(dec), '0');
    negative = false;
    return;
  }
  Digits g = significant(a);
  roundAt(g, g.point + dec);
  constexpr int kLen = 17;
  // Positions outside the 17 digits count as 0. For 0.001 `point` is -1, so three decimals read
  // positions -1, 0 and 1 and give "001".
  auto digitAt = [&](int pos) -> char { return (pos >= 0 && pos < kLen) ? g.d[pos] : '0'; };
  for (int pos = 0; pos < g.point; ++pos) {
    const char c = digitAt(pos);
    if (intPart.empty() && c == '0') continue;
    intPart.push_back(c);
    if (c != '0') nonzero = true;
  }
  if (intPart.empty()) intPart = "0";
  for (int k = 0; k < dec; ++k) {
    const char c = digitAt(g.point + k);
    fracPart.push_back(c);
    if (c != '0') nonzero = true;
  }
  // -0.004 at two decimals prints as "0.00", without a sign.
  negative = d < 0 && nonzero;
}

double roundNumber(double d, int dec) {
  if (d == 0 || !std::isfinite(d)) return d;
  Digits g = significant(std::fabs(d));
  // For 1.005 at two decimals, four digits are kept: "01005..." becomes "01010...", which is read
  // back as 0.0101e2, or 1.01.
  roundAt(g, g.point + dec);
  // Rebuild "0.ddddd...e<point>" and let strtod produce the nearest double.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s0.%se%d", d < 0 ? "-" : "", g.d, g.point);
  return std::strtod(buf, nullptr);
}

std::string formatNumber(const Value& v, int width, int dec) {
  int iWidth = v.width();
  int iDec = v.decimals();
  const bool widthGiven = width >= 0;
  if (widthGiven) {
    iWidth = width < 1 ? 10 : width;
    iDec = 0;
  }
  if (dec >= 0) iDec = dec;
  int size = iWidth;
  // The value's own width covers only the integer part, so width 10 with 2 decimals makes 13
  // characters.
  if (!widthGiven && iDec > 0) size = iWidth + 1 + iDec;
  if (size <= 0) size = 10;
  if (size > 1024) size = 1024;
  std::string text;
  if (v.isInteger()) {
    const int64_t i = v.asInteger();
    // No room even for the point and decimals, such as size 2 with 2 decimals.
    if (iDec > 0 && size - iDec - 1 < 0) return std::string(static_cast<size_t>(size), '*');
    text = std::to_string(i);
    if (iDec > 0) {
      text.push_back('.');
      text.append(static_cast<size_t>(iDec), '0');
    }
  } else {
    const double d = v.asDouble();
    if (!std::isfinite(d) || (iDec > 0 && size - iDec - 1 < 0)) return std::string(static_cast<size_t>(size), '*');
    std::string ip, fp;
    bool neg = false;
    decimalDigits(d, iDec, ip, fp, neg);
    if (neg) text.push_back('-');
    text += ip;
    if (iDec > 0) {
      text.push_back('.');
      text += fp;
    }
  }
  // Checked last because rounding or a minus sign can lengthen the text.
  if (static_cast<int>(text.size()) > size) return std::string(static_cast<size_t>(size), '*');
  return std::string(static_cast<size_t>(size) - text.size(), ' ') + text;
}

std::string numberText(const Value& v) {
  std::string s = formatNumber(v, -1, -1);
  // Asterisks are not blanks, so a number that did not fit keeps them.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace orva::xbase
