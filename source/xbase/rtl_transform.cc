// TRANSFORM(): picture functions (@! @R @Z @E @( @) @X @C @L @D @B @S<n>) and templates, for
// numbers, strings, dates, time stamps and logicals, following the reference runtime's rules:
// a number is formatted once to the width of the template's digit positions (9 # $ * and the
// decimal point) and then laid out over the template.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "xbase/codepage.h"
#include "xbase/date.h"
#include "xbase/numeric.h"
#include "xbase/rtl.h"
#include "xbase/settings.h"

namespace orva::xbase {

namespace {

struct Picture {
  bool upper = false, remain = false, zeroBlank = false, british = false, parens = false, parensNoSign = false;
  bool debit = false, credit = false, padZeros = false, date = false, left = false;
  size_t width = 0;  // @S<n>; 0 = none
  std::string tmpl;
};

Picture parsePicture(std::string_view pic) {
  Picture p;
  if (pic.empty() || pic[0] != '@') {
    p.tmpl.assign(pic);
    return p;
  }
  size_t i = 1;
  for (; i < pic.size() && pic[i] != ' ' && pic[i] != '\t'; ++i) {
    switch (std::toupper(static_cast<unsigned char>(pic[i]))) {
      case '!': p.upper = true; break;
      case 'R': p.remain = true; break;
      case 'Z': p.zeroBlank = true; break;
      case 'E': p.british = true; break;
      case '(': p.parens = true; break;
      case ')': p.parensNoSign = true; break;
      case 'X': p.debit = true; break;
      case 'C': p.credit = true; break;
      case 'L':
      case '0': p.padZeros = true; break;
      case 'D': p.date = true; break;
      case 'B': p.left = true; break;
      case 'S':
        p.width = 0;
        while (i + 1 < pic.size() && std::isdigit(static_cast<unsigned char>(pic[i + 1])))
          p.width = std::min<size_t>(p.width * 10 + static_cast<size_t>(pic[++i] - '0'), 1u << 20);
        break;
      default: break;
    }
  }
  if (i < pic.size()) p.tmpl.assign(pic.substr(i + 1));
  return p;
}

void leftJustify(std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  s = s.substr(i) + std::string(i, ' ');
}

// STR() to an exact width; a fraction below 1 loses its leading zero when only that does not
// fit (".50").
std::string fitNumber(double d, int width, int dec) {
  std::string s = formatNumber(Value::number(d, width, dec), width, dec);
  if (s.find('*') != std::string::npos && d >= 0 && dec > 0 && width > dec) {
    std::string wider = formatNumber(Value::number(d, width + 1, dec), width + 1, dec);
    if (wider.size() == static_cast<size_t>(width) + 1 && wider[0] == '0') return wider.substr(1);
  }
  return s;
}

bool digitSlot(char c) { return c == '9' || c == '#' || c == '$' || c == '*'; }

std::string numberWithTemplate(double d, const Picture& p) {
  const std::string& t = p.tmpl;
  // Digit positions: before the point 9 # $ *; after it 9 # and commas; the point itself.
  int width = 0, decimals = 0;
  const size_t dot = t.find('.');
  for (size_t i = 0; i < t.size(); ++i) {
    if (dot != std::string::npos && i > dot) {
      if (digitSlot(t[i]) || t[i] == ',') ++decimals;
    } else if (digitSlot(t[i])) {
      ++width;
    }
  }
  if (width == 0 && dot == std::string::npos) return t;
  if (dot != std::string::npos) width += decimals + 1;
  const std::string digits = fitNumber(p.debit ? std::fabs(d) : d, width, decimals);
  std::string out;
  size_t k = 0;
  bool pointSeen = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const char at = k < digits.size() ? digits[k] : ' ';
    if (c == '9' || c == '#') {
      out.push_back(at);
      ++k;
    } else if (c == '$' || c == '*') {
      out.push_back(at == ' ' ? c : at);
      ++k;
    } else if (c == '.') {
      out.push_back(!pointSeen && p.british ? ',' : '.');
      pointSeen = true;
      ++k;
    } else if (c == ',' && pointSeen) {
      out.push_back(at);
      ++k;
    } else if (c == ',') {
      // A separator after a digit; in an overflow it is a star too (except with @( ).
      const char before = k > 0 ? digits[k - 1] : ' ';
      if (before == '*' && !p.parens) out.push_back('*');
      else if (before != ' ') out.push_back(p.british ? '.' : ',');
      else out.push_back(!out.empty() && out.back() == '*' ? '*' : ' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string transformNumber(const Value& v, const Picture& p) {
  const double d = v.asDouble();
  const bool hasTemplate = !p.tmpl.empty();
  std::string out = hasTemplate ? numberWithTemplate(d, p) : formatNumber(p.debit ? Value::number(std::fabs(d), v.width(), v.decimals()) : v, -1, -1);
  if (p.padZeros) {
    const size_t minus = out.find('-');
    for (char& ch : out) {
      if (ch != ' ' && ch != '-') break;
      ch = '0';
    }
    if (minus != std::string::npos && minus < out.size()) out[0] = '-';
  }
  if (p.zeroBlank && d == 0) return std::string(out.size(), ' ');
  if (d < 0 && (p.parens || p.parensNoSign)) {
    const size_t m = out.find('-');
    if (m != std::string::npos) out[m] = ' ';
    if (hasTemplate || (!out.empty() && out[0] == ' ')) out[0] = '(';
    else out.insert(out.begin(), '(');
    out.push_back(')');
  }
  if (p.debit && d < 0) out += " DB";
  if (p.credit && d > 0) out += " CR";
  if (p.left) leftJustify(out);
  if (p.width && out.size() > p.width) out.resize(p.width);
  return out;
}

// A string over a template: placeholders take the next character (! and @! in upper case, Y
// as Y/N), other template characters are copied and, without @R, stand for one character.
// With @R what is left of the template after the text is blank placeholders and literals.
std::string stringWithTemplate(std::string_view s, const Picture& p, bool keepRest) {
  const Codepage& cp = activeCodepage();
  auto up = [&](char ch) { return static_cast<char>(cp.upper(static_cast<uint8_t>(ch))); };
  std::string out;
  size_t k = 0, i = 0;
  const std::string& t = p.tmpl;
  for (; i < t.size() && k < s.size(); ++i) {
    const char c = t[i];
    switch (c) {
      case '!': out.push_back(up(s[k++])); break;
      case '#': case '9': case 'a': case 'A': case 'l': case 'L': case 'n': case 'N': case 'x': case 'X':
        out.push_back(p.upper ? up(s[k]) : s[k]);
        ++k;
        break;
      case 'y': case 'Y': {
        const char ch = s[k++];
        out.push_back((ch == 't' || ch == 'T' || ch == 'y' || ch == 'Y') ? 'Y' : 'N');
        break;
      }
      default:
        out.push_back(c);
        if (!p.remain) ++k;
    }
  }
  if (p.remain)
    for (; i < t.size(); ++i) out.push_back(std::strchr("!#9aAlLnNxXyY", t[i]) ? ' ' : t[i]);
  if (keepRest && k < s.size()) out.append(s.substr(k));
  return out;
}

std::string transformString(const Value& v, const Picture& p) {
  std::string out;
  if (p.tmpl.empty()) out = p.upper ? activeCodepage().toUpper(v.str()) : std::string(v.str());
  else out = stringWithTemplate(v.str(), p, false);
  if (p.zeroBlank) out.assign(out.size(), ' ');
  if (p.width && out.size() > p.width) out.resize(p.width);
  return out;
}

// @E: the day, month and year in that order with the date format's separator.
std::string britishFormat() {
  const std::string fmt = effectiveDateFormat();
  char sep = '/';
  for (char c : fmt)
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      sep = c;
      break;
    }
  const bool century = threadSettings().century || fmt.find("yyyy") != std::string::npos || fmt.find("YYYY") != std::string::npos;
  return std::string("DD") + sep + "MM" + sep + (century ? "YYYY" : "YY");
}

std::string transformDate(const Value& v, const Picture& p) {
  std::string out = p.british ? formatDate(v.julian(), britishFormat()) : dtoc(v.julian());
  if (!p.tmpl.empty()) out = stringWithTemplate(out, p, p.remain);
  if (p.zeroBlank) out.assign(out.size(), ' ');
  if (p.left) leftJustify(out);
  if (p.width && out.size() > p.width) out.resize(p.width);
  return out;
}

// A logical: the first L or # gives T/F, Y gives Y/N, other characters stand as they are;
// without @R only the first template character counts.
std::string transformLogical(bool b, const Picture& p) {
  std::string out;
  bool done = false;
  const std::string t = p.tmpl.empty() ? std::string("L") : p.tmpl;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == 'y' || c == 'Y') {
      out.push_back(done ? ' ' : (b ? 'Y' : 'N'));
      done = true;
    } else if (c == 'l' || c == 'L' || c == '#') {
      out.push_back(done ? ' ' : (b ? 'T' : 'F'));
      done = true;
    } else {
      out.push_back(c);
    }
    if (!p.remain) break;
  }
  return out;
}

}  // namespace

std::string transformValue(const Value& v, std::string_view picture) {
  const Picture p = parsePicture(picture);
  if (v.isNumeric()) return transformNumber(v, p);
  if (v.isDate()) return transformDate(v, p);
  if (v.isTimestamp()) {
    if (p.date || p.british) return transformDate(Value::date(v.julian()), p);
    return timestampToText(v.julian(), v.millis());
  }
  if (v.isLogical()) return transformLogical(v.asLogical(), p);
  return transformString(v, p);
}

}  // namespace orva::xbase
