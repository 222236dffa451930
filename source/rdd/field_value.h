// The value of one field as the drivers read and write it. It carries exactly what the
// runtime's value type needs to build its item: the xBase type, and for numbers whether
// the item is an integer and its width and decimals.
#pragma once

#include <cstdint>
#include <string>

namespace orva::rdd {

struct FieldValue {
  enum class Type { Nil, Logical, Number, String, Date, Timestamp };

  Type type = Type::Nil;
  bool logical = false;
  bool isInteger = false;  // Number: integer item (integer is exact) or double (number)
  int64_t integer = 0;
  double number = 0.0;
  int width = 0;           // Number: digits before the point (integer part width)
  int decimals = 0;
  std::string bytes;       // String: raw bytes (memo values included)
  bool fromMemo = false;   // String read from a memo field (xBase type "M")
  int32_t julian = 0;      // Date, Timestamp: day number, 0 = blank
  int32_t millis = 0;      // Timestamp: milliseconds of the day

  static FieldValue nil() { return {}; }
  static FieldValue ofLogical(bool b) {
    FieldValue v;
    v.type = Type::Logical;
    v.logical = b;
    return v;
  }
  static FieldValue ofInteger(int64_t i, int width = 0) {
    FieldValue v;
    v.type = Type::Number;
    v.isInteger = true;
    v.integer = i;
    v.number = static_cast<double>(i);
    v.width = width;
    return v;
  }
  static FieldValue ofDouble(double d, int width = 0, int decimals = 0) {
    FieldValue v;
    v.type = Type::Number;
    v.number = d;
    v.width = width;
    v.decimals = decimals;
    return v;
  }
  static FieldValue ofString(std::string s, bool memo = false) {
    FieldValue v;
    v.type = Type::String;
    v.bytes = std::move(s);
    v.fromMemo = memo;
    return v;
  }
  static FieldValue ofDate(int32_t julian) {
    FieldValue v;
    v.type = Type::Date;
    v.julian = julian;
    return v;
  }
  static FieldValue ofTimestamp(int32_t julian, int32_t millis) {
    FieldValue v;
    v.type = Type::Timestamp;
    v.julian = julian;
    v.millis = millis;
    return v;
  }

  double asDouble() const { return isInteger ? static_cast<double>(integer) : number; }
  // The xBase type letter of the value (VALTYPE()).
  char xbaseType() const {
    switch (type) {
      case Type::Logical: return 'L';
      case Type::Number: return 'N';
      case Type::String: return fromMemo ? 'M' : 'C';
      case Type::Date: return 'D';
      case Type::Timestamp: return 'T';
      case Type::Nil: break;
    }
    return 'U';
  }
};

}  // namespace orva::rdd
