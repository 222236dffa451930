/*
 * Turns key expression values into index bytes that sort in value order, and back. keySizeOf fixes
 * an order's key length and decimals from a sample value, textKey builds keys and probes to that
 * size, and compareTextKeys orders them. Numbers pass through toKeyDigits so that plain byte
 * comparison puts negatives before positives. keyValueOf reads stored bytes, while keyFromText
 * reads a key typed as ordinary text.
 */
#include "rdd/order_key.h"

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "rdd/field_codec.h"
#include "xbase/date.h"
#include "xbase/numeric.h"

namespace orva::rdd {

char keyTypeOf(const xbase::Value& v) {
  switch (v.type()) {
    case xbase::Type::String: return 'C';
    case xbase::Type::Integer:
    case xbase::Type::Double: return 'N';
    case xbase::Type::Date: return 'D';
    case xbase::Type::Logical: return 'L';
    case xbase::Type::Timestamp: return 'T';
    default: return 0;
  }
}

// The width of a number counts the digits before the decimal point only, so 10 digits with 2
// decimals need 10 + 2 + 1 = 13 bytes. A width of zero or less is taken as 10. On false, length is
// left as it was but decimals is already 0.
bool keySizeOf(const xbase::Value& v, uint16_t& length, uint16_t& decimals) {
  decimals = 0;
  switch (keyTypeOf(v)) {
    case 'C':
      if (v.str().size() > 0xFFFF) return false;
      length = static_cast<uint16_t>(v.str().size());
      return true;
    case 'N': {
      int dec = v.decimals();
      int width = v.width() > 0 ? v.width() : 10;
      int len = dec > 0 ? width + dec + 1 : width;
      if (len <= 0 || len > 255) return false;
      length = static_cast<uint16_t>(len);
      decimals = static_cast<uint16_t>(dec);
      return true;
    }
    case 'D': length = 8; return true;
    case 'L': length = 1; return true;
    case 'T': length = 17; return true;
    default: return false;
  }
}

namespace {

// The digits and sign transformation of a STR() text (see the header).
void toKeyDigits(std::string& s) {
  // With length 5, 12 becomes "00012". For -12, "  -12" turns into "00012" and then ",,,+*",
  // because 0, 1 and 2 map to bytes 44, 43 and 42. The comma sorts below '0', so negatives come
  // first, and -13 ends in ')' (41), below -12. The decimal point stays as it is.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') s[i++] = '0';
  if (i < s.size() && s[i] == '-') {
    s[i] = '0';
    for (char& c : s)
      if (c >= '0' && c <= '9') c = static_cast<char>('0' - (c - '0') - 4);
  }
}

}  // namespace

std::string numericKeyText(double value, unsigned length, unsigned decimals) {
  std::string s = xbase::formatNumber(xbase::Value::number(value, 10, static_cast<int>(decimals)),
                                      static_cast<int>(length), static_cast<int>(decimals));
  toKeyDigits(s);
  return s;
}

double numericKeyValue(std::string_view key) {
  std::string s(key);
  // In a negative key the sign and any blanks before it became zeros before the mapping, so its
  // first byte is a comma whatever the number.
  bool negative = !s.empty() && s[0] == ',';
  if (negative) {
    // Reverses the mapping: "+*" gives "12". The decimal point lies above the mapped range and is
    // left alone for strtod.
    for (char& c : s)
      if (c >= '0' - 9 - 4 && c <= '0' - 4) c = static_cast<char>('0' - (c - '0' + 4));
  }
  double d = std::strtod(s.c_str(), nullptr);
  return negative ? -d : d;
}

bool textKey(const xbase::Value& v, char type, uint16_t length, uint16_t decimals, bool probe, std::string& out) {
  switch (type) {
    case 'C': {
      if (!v.isString()) return false;
      std::string_view s = v.str();
      // Too long a value is cut for probes as well, so a probe is never longer than the key.
      if (s.size() > length) s = s.substr(0, length);
      out.assign(s);
      if (!probe) out.resize(length, ' ');
      return true;
    }
    case 'N': {
      if (!v.isNumeric()) return false;
      out = xbase::formatNumber(v, length, decimals);
      toKeyDigits(out);
      return true;
    }
    case 'D': {
      if (!v.isDateTime()) return false;
      out = xbase::dtos(v.julian());
      out.resize(length, '0');
      return true;
    }
    case 'L':
      if (!v.isLogical()) return false;
      out.assign(1, v.asLogical() ? 'T' : 'F');
      out.resize(length, ' ');
      return true;
    case 'T': {
      if (!v.isDateTime()) return false;
      // A plain date has no time part and gets midnight. A time of 45296789 ms is written as
      // 123456789, that is 12:34:56.789, after the eight date digits: 17 bytes, the length
      // keySizeOf gives.
      int32_t ms = v.isTimestamp() ? v.millis() : 0;
      char buf[24];
      std::snprintf(buf, sizeof buf, "%s%02d%02d%02d%03d", xbase::dtos(v.julian()).c_str(), ms / 3600000,
                    ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
      out.assign(buf);
      out.resize(length, ' ');
      return true;
    }
    default: return false;
  }
}

xbase::Value keyValueOf(std::string_view key, char type, uint16_t decimals) {
  switch (type) {
    case 'C': return xbase::Value::string(key);
    case 'N': {
      double d = numericKeyValue(key);
      // The inverse of keySizeOf: a 13 byte key with 2 decimals has a width of 13 - 2 - 1 = 10.
      if (decimals == 0) return xbase::Value::integer(static_cast<int64_t>(d), static_cast<int>(key.size()));
      return xbase::Value::number(d, static_cast<int>(key.size()) - decimals - 1, decimals);
    }
    case 'D': {
      std::string s(key.substr(0, 8));
      return xbase::Value::date(s.find_first_not_of(' ') == std::string::npos ? 0 : julianFromDtos(s.c_str()));
    }
    case 'L': return xbase::Value::logical(!key.empty() && key[0] == 'T');
    default: return xbase::Value::string(key);
  }
}

int compareTextKeys(std::string_view stored, std::string_view probe, char type, const xbase::Codepage& cp) {
  size_t n = std::min(stored.size(), probe.size());
  if (type == 'C' && !cp.binarySort()) {
    // A shorter probe compares as a prefix, where accents (secondary weights) never decide.
    int r = probe.size() < stored.size() ? cp.compare(stored, probe, false)
                                         : cp.compare(stored.substr(0, n), probe.substr(0, n), true);
    if (r != 0) return r < 0 ? -1 : 1;
  } else {
    int r = std::memcmp(stored.data(), probe.data(), n);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  // The shared part is equal here. A stored key shorter than the probe sorts before it; a longer
  // one counts as equal, so the probe "SMI" matches "SMITH".
  if (stored.size() < probe.size()) return -1;
  return 0;
}

}  // namespace orva::rdd

namespace orva::rdd {

// Expects text as people write it, not stored bytes: a negative number has an ordinary minus sign
// here.
xbase::Value keyFromText(std::string_view text, char type) {
  switch (type) {
    case 'C': return xbase::Value::string(text);
    case 'N': {
      std::string s(text);
      size_t dot = s.find('.');
      // "12.50" has its point at index 2 of 5 characters, so 5 - 2 - 1 = 2 decimals are kept.
      int dec = dot == std::string::npos ? 0 : static_cast<int>(s.size() - dot - 1);
      double d = std::strtod(s.c_str(), nullptr);
      // Below 9e15 a double holds every whole number exactly and fits the integer cast; larger
      // values stay doubles.
      if (dec == 0 && std::fabs(d) < 9e15) return xbase::Value::integer(static_cast<int64_t>(d));
      return xbase::Value::numberDec(d, dec);
    }
    case 'D': {
      std::string s(text.substr(0, 8));
      s.resize(8, ' ');
      return xbase::Value::date(julianFromDtos(s.c_str()));
    }
    case 'L': return xbase::Value::logical(!text.empty() && (text[0] == 'T' || text[0] == 't'));
    default: return xbase::Value();
  }
}

}  // namespace orva::rdd
