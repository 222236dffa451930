// TRANSFORM() for the common pictures: functions @! @R @Z @E @( @X @C @L @D @B and templates
// of 9 # ! A N X L Y , . $ *.
#include <cmath>
#include <string>

#include "xbase/codepage.h"
#include "xbase/date.h"
#include "xbase/numeric.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

struct Picture {
  bool upper = false, insert = false, zeroBlank = false, european = false, parens = false;
  bool debit = false, credit = false, leadZeros = false, date = false, left = false;
  std::string tmpl;
};

Picture parsePicture(std::string_view pic) {
  Picture p;
  if (!pic.empty() && pic[0] == '@') {
    size_t i = 1;
    for (; i < pic.size() && pic[i] != ' '; ++i) {
      switch (std::toupper(static_cast<unsigned char>(pic[i]))) {
        case '!': p.upper = true; break;
        case 'R': p.insert = true; break;
        case 'Z': p.zeroBlank = true; break;
        case 'E': p.european = true; break;
        case '(': p.parens = true; break;
        case 'X': p.debit = true; break;
        case 'C': p.credit = true; break;
        case 'L':
        case '0': p.leadZeros = true; break;
        case 'D': p.date = true; break;
        case 'B': p.left = true; break;
        default: break;
      }
    }
    if (i < pic.size()) p.tmpl.assign(pic.substr(i + 1));
  } else {
    p.tmpl.assign(pic);
  }
  return p;
}

bool digitSlot(char c) { return c == '9' || c == '#' || c == '$' || c == '*'; }

std::string transformNumber(const Value& v, const Picture& p) {
  const double d = v.asDouble();
  std::string out;
  if (p.tmpl.empty()) {
    out = formatNumber(v, -1, -1);
    if (p.leadZeros) {
      for (char& ch : out)
        if (ch == ' ') ch = '0';
    }
  } else {
    const std::string& t = p.tmpl;
    const size_t dot = t.find('.');
    int decimals = 0;
    if (dot != std::string::npos)
      for (size_t i = dot + 1; i < t.size(); ++i)
        if (digitSlot(t[i])) ++decimals;
    std::string ip, fp;
    bool neg = false;
    if (std::isfinite(d)) decimalDigits(d, decimals, ip, fp, neg);
    else ip = std::string(40, '9');
    const bool showNeg = neg && !p.parens && !p.debit;
    if (ip == "0" && decimals > 0) {
      // "0.5" keeps its leading zero when the template has room.
    }
    out.assign(t.size(), ' ');
    // Integer part, right to left.
    const size_t intEnd = dot == std::string::npos ? t.size() : dot;
    int di = static_cast<int>(ip.size()) - 1;
    bool signDone = !showNeg;
    bool overflow = false;
    for (int i = static_cast<int>(intEnd) - 1; i >= 0; --i) {
      const char tc = t[static_cast<size_t>(i)];
      if (digitSlot(tc)) {
        if (di >= 0) {
          out[static_cast<size_t>(i)] = ip[static_cast<size_t>(di--)];
        } else if (!signDone) {
          out[static_cast<size_t>(i)] = '-';
          signDone = true;
        } else {
          out[static_cast<size_t>(i)] = p.leadZeros ? '0' : tc == '*' ? '*' : ' ';
        }
      } else if (tc == ',') {
        out[static_cast<size_t>(i)] = di >= 0 ? ',' : (p.leadZeros ? '0' : ' ');
      } else {
        out[static_cast<size_t>(i)] = tc;
      }
    }
    if (di >= 0 || !signDone) overflow = true;
    if (dot != std::string::npos) {
      out[dot] = '.';
      size_t k = 0;
      for (size_t i = dot + 1; i < t.size(); ++i) {
        if (digitSlot(t[i])) out[i] = k < fp.size() ? fp[k++] : '0';
        else out[i] = t[i];
      }
    }
    if (overflow) {
      for (size_t i = 0; i < t.size(); ++i)
        if (digitSlot(t[i]) || (t[i] == ',' && i < intEnd)) out[i] = '*';
    }
    if (p.european) {
      for (char& ch : out) ch = ch == ',' ? '.' : ch == '.' ? ',' : ch;
    }
  }
  if (p.zeroBlank && d == 0) return std::string(out.size(), ' ');
  if (d < 0 && p.parens) {
    size_t m = out.find('-');
    if (m != std::string::npos) out[m] = ' ';
    if (!out.empty() && out[0] == ' ') out[0] = '(';
    else out.insert(out.begin(), '(');
    out.push_back(')');
  }
  if (p.debit && d < 0) {
    size_t m = out.find('-');
    if (m != std::string::npos) out[m] = ' ';
    out += " DB";
  }
  if (p.credit && d > 0) out += " CR";
  if (p.left) {
    size_t i = 0;
    while (i < out.size() && out[i] == ' ') ++i;
    out = out.substr(i) + std::string(i, ' ');
  }
  return out;
}

}  // namespace

std::string transformValue(const Value& v, std::string_view picture) {
  const Picture p = parsePicture(picture);
  if (v.isNumeric()) return transformNumber(v, p);
  if (v.isDate()) return dtoc(v.julian());
  if (v.isTimestamp()) return timestampToText(v.julian(), v.millis());
  if (v.isLogical()) {
    const bool b = v.asLogical();
    if (!p.tmpl.empty()) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(p.tmpl[0])));
      if (c == 'Y') return b ? "Y" : "N";
    }
    return b ? "T" : "F";
  }
  // Strings.
  const Codepage& cp = activeCodepage();
  std::string s(v.str());
  if (p.tmpl.empty()) return p.upper ? cp.toUpper(s) : s;
  std::string out;
  size_t k = 0;
  for (char tc : p.tmpl) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(tc)));
    const bool slot = u == '!' || u == 'A' || u == 'N' || u == 'X' || u == '9' || u == '#' || u == 'L' || u == 'Y';
    if (slot) {
      if (k >= s.size()) {
        out.push_back(' ');
        continue;
      }
      char ch = s[k++];
      if (u == '!' || p.upper) ch = static_cast<char>(cp.upper(static_cast<uint8_t>(ch)));
      out.push_back(ch);
    } else if (p.insert) {
      out.push_back(tc);
    } else {
      out.push_back(tc);
      if (k < s.size()) ++k;
    }
  }
  return out;
}

}  // namespace orva::xbase
