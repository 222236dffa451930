/*
 * Converts between the raw bytes of a record and typed values, in both directions. decodeField and
 * encodeField switch on the field's kind and must stay mirror images, since what one writes the
 * other has to read back. Variable-length fields also depend on a bit in the hidden null-flags
 * column, which is why the layout and the whole record are passed and not just the field's bytes.
 * blankRecord prepares a new record that decodes to empty values.
 */
#include "rdd/field_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/coding.h"
#include "rdd/db_error.h"
#include "xbase/date.h"

namespace orva::rdd {

namespace {

constexpr int32_t kMillisPerDay = 86400000;

// Powers up to 10^22 are exact in a double, so the repeated multiplication adds no error in that
// range.
double pow10(unsigned n) {
  double p = 1.0;
  for (unsigned i = 0; i < n; ++i) p *= 10.0;
  return p;
}

// Rounds half away from zero at dec decimals the way the reference runtime does: the value is
// scaled one digit further, 5 is added in that digit and the result truncated. The extra digit
// absorbs the representation error of decimal texts (2.675 is stored as 2.67499999...).
double roundDecimals(double value, unsigned dec) {
  if (value == 0.0 || !std::isfinite(value)) return value;
  double p = pow10(dec);
  double x = value * p * 10.0;
  // For 2.675 at 2 decimals: x is about 2675, becomes 2680, then 268, and the result is 2.68.
  // Negative values move by -5, so -2.675 gives -2.68.
  x += value < 0.0 ? -5.0 : 5.0;
  x /= 10.0;
  double whole;
  std::modf(x, &whole);
  return whole / p;
}

[[noreturn]] void typeError(const FieldDesc& f, const std::string& fileName) {
  throw DbError(xbase::EG_DATATYPE, kEdbfDataType, "Data type error in field " + f.name, fileName);
}

[[noreturn]] void widthError(const FieldDesc& f, const std::string& fileName) {
  throw DbError(xbase::EG_DATAWIDTH, kEdbfDataWidth, "Data width error in field " + f.name, fileName);
}

// Parses the ASCII number of an N/F field the way the runtime's VAL() does: leading blanks,
// a sign, digits, one point, digits; anything else ends the number.
FieldValue parseNumericText(const FieldDesc& f, const uint8_t* p) {
  size_t i = 0;
  const size_t n = f.len;
  while (i < n && (p[i] == ' ' || p[i] == 0)) ++i;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  // The loop below stops at 319 characters, which keeps room for the terminator whatever the field
  // width.
  char text[320];
  size_t len = 0;
  bool point = false;
  for (; i < n && len < sizeof text - 1; ++i) {
    char c = static_cast<char>(p[i]);
    if (c >= '0' && c <= '9') text[len++] = c;
    else if (c == '.' && !point) {
      point = true;
      text[len++] = c;
    } else break;
  }
  text[len] = '\0';
  // Width counts the places before the point: N(10,2) gives 7, N(5,0) gives 5.
  const int width = f.dec ? static_cast<int>(f.len) - f.dec - 1 : static_cast<int>(f.len);
  // Up to 18 digits always fit an int64_t, so they stay exact instead of passing through a double.
  // A blank field has no digits and yields 0. A point in the text, as in 12.5 stored in an N(5,0)
  // field, takes the double path and keeps its fraction.
  if (f.dec == 0 && !point && len <= 18) {
    int64_t v = 0;
    std::from_chars(text, text + len, v);
    return FieldValue::ofInteger(negative ? -v : v, width);
  }
  // Remains 0 when there are no digits or only a point, as neither is handed to the parser.
  double d = 0.0;
  // from_chars rounds as strtod does, without its locale and copies.
  if (!(len == 0 || (len == 1 && point)) && std::from_chars(text, text + len, d).ec != std::errc{})
    d = std::strtod(text, nullptr);
  return FieldValue::ofDouble(negative ? -d : d, width, f.dec);
}

// STR() of an integer without decimals, asterisks when it does not fit.
std::string formatInteger(int64_t value, unsigned len) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  size_t digits = static_cast<size_t>(r.ptr - buf);
  // The minus sign counts as a place: -123 in a width of 3 gives three asterisks.
  if (digits > len) return std::string(len, '*');
  std::string s(len - digits, ' ');
  s.append(buf, digits);
  return s;
}

// Gives the value times 10^dec, rounded: 12.34 with 4 decimals becomes 123400. The caller must
// look at ok before using the result, because 0 is returned on failure.
int64_t scaledInteger(const FieldValue& v, unsigned dec, bool* ok) {
  *ok = true;
  // Skips the double, which would lose digits beyond 2^53.
  if (v.isInteger && dec == 0) return v.integer;
  double x = roundDecimals(v.asDouble() * pow10(dec), 0);
  // The bounds are -2^63 and 2^63, the upper one excluded because it does not fit. Writing the
  // test negated also catches NaN. It has to precede the cast, which is undefined for values out
  // of range.
  if (!(x >= -9.2233720368547758e18 && x < 9.2233720368547758e18)) {
    *ok = false;
    return 0;
  }
  return static_cast<int64_t>(x);
}

}  // namespace

std::string formatNumber(double value, unsigned len, unsigned dec) {
  if (!std::isfinite(value)) return std::string(len, '*');
  double r = roundDecimals(value, dec);
  // Negative zero compares equal to 0.0, so this assignment drops its sign.
  if (r == 0.0) r = 0.0;  // no "-0.00"
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(len), static_cast<int>(dec), r);
  // snprintf returns the length the text needs: 1234.5 as (6,2) is "1234.50", 7 characters, so six
  // asterisks come back.
  if (n < 0 || static_cast<unsigned>(n) > len) return std::string(len, '*');
  return std::string(buf, static_cast<size_t>(n));
}

std::string dtos(int32_t julian) {
  if (julian <= 0) return std::string(8, ' ');
  auto c = xbase::civilFromJulian(julian);
  char buf[16];
  // The remainders hold the parts to 4, 2 and 2 digits, so that the text keeps its fixed 8
  // characters.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year % 10000, c.month % 100, c.day % 100);
  return std::string(buf, 8);
}

int32_t julianFromDtos(const char* t) {
  int year = 0, month = 0, day = 0;
  // All 8 bytes are checked before any arithmetic, so a blank or partly filled date gives 0. No
  // terminator is needed.
  for (int i = 0; i < 8; ++i)
    if (t[i] < '0' || t[i] > '9') return 0;
  for (int i = 0; i < 4; ++i) year = year * 10 + (t[i] - '0');
  month = (t[4] - '0') * 10 + (t[5] - '0');
  day = (t[6] - '0') * 10 + (t[7] - '0');
  return xbase::julianFromCivil(year, month, day);
}

std::string timeText(int32_t millis) {
  char buf[32];
  int32_t ms = millis % 1000;
  int32_t s = millis / 1000;
  // 3661007 ms splits into 3661 s and 7 ms, printed as 01:01:01.007. Hours wrap at 100 to stay two
  // digits wide.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", (s / 3600) % 100, (s / 60) % 60, s % 60, ms);
  return buf;
}

std::string timestampText(int32_t julian, int32_t millis) {
  if (julian == 0 && millis == 0) return "";
  if (julian == 0) return timeText(millis);
  auto c = xbase::civilFromJulian(julian);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", c.year % 10000, c.month % 100, c.day % 100);
  return buf + timeText(millis);
}

bool getNullFlag(const DbfLayout& layout, const uint8_t* record, int bit) {
  if (bit < 0 || layout.nullFlagsField < 0) return false;
  const FieldDesc& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
  if (static_cast<unsigned>(bit) >= nf.len * 8) return false;
  // Bits count from the lowest bit of the first byte: bit 10 is bit 2 of byte 1.
  return (record[nf.offset + static_cast<unsigned>(bit) / 8] >> (bit % 8)) & 1;
}

void setNullFlag(const DbfLayout& layout, uint8_t* record, int bit, bool on) {
  if (bit < 0 || layout.nullFlagsField < 0) return;
  const FieldDesc& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
  // Bits outside the column are ignored, matching getNullFlag, which reads them as false.
  if (static_cast<unsigned>(bit) >= nf.len * 8) return;
  uint8_t& b = record[nf.offset + static_cast<unsigned>(bit) / 8];
  auto mask = static_cast<uint8_t>(1u << (bit % 8));
  b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

FieldValue decodeField(const DbfLayout& layout, const FieldDesc& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  switch (f.kind()) {
    case FieldKind::Character:
      return FieldValue::ofString(std::string(reinterpret_cast<const char*>(p), f.len));
    case FieldKind::Numeric: return parseNumericText(f, p);
    case FieldKind::Date:
      if (f.len == 3) return FieldValue::ofDate(static_cast<int32_t>(getLe32(p) & 0xFFFFFF) & 0xFFFFFF);
      if (f.len == 4) return FieldValue::ofDate(static_cast<int32_t>(getLe32(p)));
      // Too short for the text form and not a binary width, so it reads as an empty date.
      if (f.len < 8) return FieldValue::ofDate(0);
      return FieldValue::ofDate(julianFromDtos(reinterpret_cast<const char*>(p)));
    case FieldKind::Logical:
      // Everything else, blank included, reads as false.
      return FieldValue::ofLogical(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
    case FieldKind::Integer: {
      int64_t v = getLeSigned(p, std::min<uint32_t>(f.len, 8));
      if (f.dec == 0) return FieldValue::ofInteger(v, f.len <= 4 ? 10 : 20);
      // 123400 with 4 decimals gives 12.34, and a width of 20 - 4 - 1 = 15 places before the
      // point.
      return FieldValue::ofDouble(static_cast<double>(v) / pow10(f.dec), 20 - f.dec - 1, f.dec);
    }
    case FieldKind::Double:
      return FieldValue::ofDouble(getLeDouble(p), 20 - (f.dec ? f.dec + 1 : 0), f.dec);
    case FieldKind::Timestamp:
      return FieldValue::ofTimestamp(static_cast<int32_t>(getLe32(p)), static_cast<int32_t>(getLe32(p + 4)));
    case FieldKind::Time: return FieldValue::ofTimestamp(0, static_cast<int32_t>(getLe32(p)));
    case FieldKind::AutoInc: return FieldValue::ofInteger(getLeSigned(p, std::min<uint32_t>(f.len, 8)), 10);
    case FieldKind::RowVersion: return FieldValue::ofInteger(static_cast<int64_t>(getLe64(p)), 20);
    case FieldKind::VarLength: {
      size_t n = f.len;
      // With the bit set, the last byte holds the length: "abc" in Q(10) has 3 in byte 9. With it
      // clear, all 10 bytes are text. The minimum stops a damaged length byte from reading beyond
      // the field.
      if (getNullFlag(layout, record, f.lengthBit)) n = std::min<size_t>(p[f.len - 1], f.len - 1);
      return FieldValue::ofString(std::string(reinterpret_cast<const char*>(p), n));
    }
    case FieldKind::NullFlags:
      return FieldValue::ofString(std::string(reinterpret_cast<const char*>(p), f.len));
    case FieldKind::Memo:
    // These kinds give nil here, as their values are handled elsewhere.
    case FieldKind::Variant: break;
  }
  return FieldValue::nil();
}

void encodeField(const DbfLayout& layout, const FieldDesc& f, uint8_t* record,
                 const FieldValue& v, const std::string& fileName) {
  uint8_t* p = record + f.offset;
  using T = FieldValue::Type;
  switch (f.kind()) {
    case FieldKind::Character: {
      if (v.type != T::String) typeError(f, fileName);
      // Longer text is cut without an error; shorter text is padded with blanks.
      size_t n = std::min<size_t>(v.bytes.size(), f.len);
      std::memcpy(p, v.bytes.data(), n);
      std::memset(p + n, ' ', f.len - n);
      return;
    }
    case FieldKind::Numeric: {
      if (v.type != T::Number) typeError(f, fileName);
      // Both formatters return exactly f.len characters, padded or all asterisks, and the copy
      // below relies on that. Whole numbers avoid the double and keep all their digits.
      std::string text = (v.isInteger && f.dec == 0) ? formatInteger(v.integer, f.len)
                                                      : formatNumber(v.asDouble(), f.len, f.dec);
      std::memcpy(p, text.data(), f.len);
      // The first character is enough to tell, since a number that fits starts with a blank, a
      // sign or a digit.
      if (text[0] == '*') widthError(f, fileName);
      return;
    }
    case FieldKind::Date: {
      int32_t j;
      // A timestamp is accepted too and loses its time of day.
      if (v.type == T::Date || v.type == T::Timestamp) j = v.julian;
      else typeError(f, fileName);
      if (f.len == 3) {
        // Lowest byte first: day 2460000 is 0x258960 and is stored as 60 89 25.
        p[0] = static_cast<uint8_t>(j);
        p[1] = static_cast<uint8_t>(j >> 8);
        p[2] = static_cast<uint8_t>(j >> 16);
      } else if (f.len == 4) {
        putLe32(p, static_cast<uint32_t>(j));
      } else {
        std::string t = dtos(j);
        std::memcpy(p, t.data(), 8);
      }
      return;
    }
    case FieldKind::Logical:
      if (v.type != T::Logical) typeError(f, fileName);
      p[0] = v.logical ? 'T' : 'F';
      return;
    case FieldKind::Integer: {
      if (v.type != T::Number) typeError(f, fileName);
      bool ok;
      int64_t i = scaledInteger(v, f.dec, &ok);
      unsigned n = std::min<uint32_t>(f.len, 8);
      // For 2 bytes the limit is 32768, so -32768 to 32767 pass. Eight bytes are left out because
      // scaledInteger already checked that range and the sum below would overflow.
      if (n < 8) {
        int64_t lim = int64_t{1} << (8 * n - 1);
        ok = ok && i >= -lim && i < lim;
      }
      // Unlike the text number above, nothing is written before this error, so the old value
      // stays.
      if (!ok) widthError(f, fileName);
      putLeSigned(p, n, i);
      return;
    }
    case FieldKind::Double:
      if (v.type != T::Number) typeError(f, fileName);
      // Stored in full precision; the field's decimals do not round it.
      putLeDouble(p, v.asDouble());
      return;
    case FieldKind::Timestamp:
      if (v.type == T::Timestamp || v.type == T::Date) {
        putLe32(p, static_cast<uint32_t>(v.julian));
        putLe32(p + 4, static_cast<uint32_t>(v.type == T::Timestamp ? v.millis : 0));
        return;
      }
      // Does not return, so control cannot fall into the next case.
      typeError(f, fileName);
    case FieldKind::Time:
      if (v.type != T::Timestamp) typeError(f, fileName);
      // The remainder keeps the sign of its left side, so a day is added and the remainder taken
      // again: -1000 becomes 86399000, and a full day becomes 0.
      putLe32(p, static_cast<uint32_t>(((v.millis % kMillisPerDay) + kMillisPerDay) % kMillisPerDay));
      return;
    case FieldKind::AutoInc:
    case FieldKind::RowVersion: {
      if (v.type != T::Number) typeError(f, fileName);
      int64_t i = v.isInteger ? v.integer : static_cast<int64_t>(std::llround(v.number));
      putLeSigned(p, std::min<uint32_t>(f.len, 8), i);
      return;
    }
    case FieldKind::VarLength: {
      if (v.type != T::String) typeError(f, fileName);
      // Clears leftovers of a longer earlier value between the new text and the length byte.
      std::memset(p, 0, f.len);
      size_t n = std::min<size_t>(v.bytes.size(), f.len);
      std::memcpy(p, v.bytes.data(), n);
      // A value that fills the field leaves no byte for its length. The bit is therefore written
      // in both cases, or one left from an earlier short value would make decodeField take the
      // last character as a length.
      bool shortValue = n < f.len;
      if (shortValue) p[f.len - 1] = static_cast<uint8_t>(n);
      setNullFlag(layout, record, f.lengthBit, shortValue);
      return;
    }
    case FieldKind::NullFlags:
    case FieldKind::Memo:
    case FieldKind::Variant: break;
  }
  typeError(f, fileName);
}

void blankRecord(const DbfLayout& layout, uint8_t* record) {
  // A blank in the first byte marks the record as not deleted.
  record[0] = ' ';
  for (const auto& f : layout.fields) {
    uint8_t* p = record + f.offset;
    switch (f.kind()) {
      case FieldKind::Character:
      case FieldKind::Numeric:
      case FieldKind::Logical:
      case FieldKind::Memo: std::memset(p, ' ', f.len); break;
      // Text dates are blanked and binary ones zeroed; both read back as day 0.
      case FieldKind::Date: std::memset(p, f.len == 8 ? ' ' : 0, f.len); break;
      default: std::memset(p, 0, f.len); break;
    }
  }
  // Needs its own pass, because the loop above zeroes the null-flags column and would wipe bits
  // set before reaching it. The set bit with a length byte of 0 makes the field an empty string;
  // without it, the field would read as f.len zero bytes.
  for (const auto& f : layout.fields)
    if (f.kind() == FieldKind::VarLength) setNullFlag(layout, record, f.lengthBit, true);
}

}  // namespace orva::rdd
