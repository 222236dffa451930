/*
 * Converts key values to the byte strings a tag stores and back, and orders those strings.
 * Numbers, dates and time stamps all share one double encoding, so each encoder and its decoder
 * must stay exact mirrors. Key types that are not collated are ordered by their raw bytes, which
 * is why the encoding has to put numeric order into the bytes themselves.
 */
#include "rdd/cdx_key.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rdd/cdx_page.h"
#include "rdd/db_error.h"
#include "xbase/date.h"

namespace orva::rdd {

char cdxKeyType(const xbase::Value& v) {
  if (v.isString()) return 'C';
  if (v.isNumeric()) return 'N';
  if (v.isDate()) return 'D';
  if (v.isTimestamp()) return 'T';
  if (v.isLogical()) return 'L';
  return 0;
}

uint32_t cdxKeyLength(const xbase::Value& v) {
  switch (cdxKeyType(v)) {
    case 'C': return static_cast<uint32_t>(std::min<size_t>(v.str().size(), kCdxMaxKeyLen));
    case 'N':
    case 'D':
    case 'T': return 8;
    case 'L': return 1;
    default: return 0;
  }
}

std::string cdxEncodeDouble(double d) {
  if (d == 0.0) d = 0.0;  // -0 sorts as +0
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // Flipping the sign bit lifts the positives above the negatives, and inverting a negative
  // reverses its magnitude order. So 1.0 (3FF0...) becomes BFF0..., -1.0 (BFF0...) becomes
  // 400FFF... and -2.0 (C000...) becomes 3FFFFF..., which sort as -2, -1, 1.
  bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
  std::string out(8, '\0');
  // Shifting out the high byte first gives big-endian bytes whatever the byte order of the host.
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * (7 - i)));
  return out;
}

double cdxDecodeDouble(std::string_view key) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8 && i < key.size(); ++i) bits = (bits << 8) | static_cast<uint8_t>(key[i]);
  // A set top bit marks a stored value that was zero or above, the reverse of the test in
  // cdxEncodeDouble.
  bits = (bits & 0x8000000000000000ull) ? (bits & ~0x8000000000000000ull) : ~bits;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::string cdxEncodeKey(const xbase::Value& v, char keyType, uint32_t keyLen, bool forSeek) {
  // This throws on each call, so the breaks and the empty return that follow a mismatch are never
  // reached.
  auto mismatch = [] { throw DbError(xbase::EG_DATATYPE, kEdbfDataType, "Data type error"); };
  switch (keyType) {
    case 'C': {
      if (!v.isString()) mismatch();
      std::string s(v.str());
      if (s.size() > keyLen) s.resize(keyLen);
      if (!forSeek) s.resize(keyLen, ' ');
      return s;
    }
    case 'N':
      if (!v.isNumeric()) mismatch();
      return cdxEncodeDouble(v.asDouble());
    case 'D':
      if (v.isDate()) return cdxEncodeDouble(v.julian());
      // A time stamp in a date tag loses its time of day and gets the same key as the plain date.
      if (v.isTimestamp()) return cdxEncodeDouble(v.julian());
      mismatch();
      break;
    case 'T':
      if (v.isTimestamp())
        return cdxEncodeDouble(v.julian() + static_cast<double>(v.millis()) / xbase::kMillisPerDay);
      if (v.isDate()) return cdxEncodeDouble(v.julian());
      mismatch();
      break;
    case 'L':
      if (!v.isLogical()) mismatch();
      return v.asLogical() ? "T" : "F";
    default: mismatch();
  }
  return {};
}

xbase::Value cdxDecodeKey(std::string_view key, char keyType) {
  switch (keyType) {
    case 'N': return xbase::Value::number(cdxDecodeDouble(key));
    case 'D': return xbase::Value::date(static_cast<int32_t>(cdxDecodeDouble(key)));
    case 'T': {
      double d = cdxDecodeDouble(key);
      double day = std::floor(d);
      // The fraction is rounded, not cut, because a day fraction is rarely exact in binary. Near
      // day 2460000 a double steps by about 0.04 ms, so rounding gets the stored millisecond back.
      auto ms = static_cast<int32_t>(std::lround((d - day) * xbase::kMillisPerDay));
      return xbase::Value::timestamp(static_cast<int32_t>(day), ms);
    }
    case 'L': return xbase::Value::logical(!key.empty() && key[0] == 'T');
    default: return xbase::Value::string(key);
  }
}

int CdxKeyCompare::compare(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  // An empty key on either side equals everything, by the prefix rule.
  if (n == 0) return 0;
  if (collated_) {
    // Accents decide only between keys of equal length; a shorter (sought) key matches on
    // the letters' primary weights alone.
    if (a.size() == b.size()) return codepage_->compare(a, b, true);
    for (size_t i = 0; i < n; ++i) {
      auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
      if (x == y) continue;
      uint8_t px = codepage_->primary(x), py = codepage_->primary(y);
      if (px != py) return px < py ? -1 : 1;
    }
    return 0;
  }
  // memcmp compares unsigned bytes, as the number encoding requires; its result is reduced to -1,
  // 0 or 1.
  int c = std::memcmp(a.data(), b.data(), n);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace orva::rdd
