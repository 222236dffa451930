// Index key forms shared by the text-keyed index formats (NTX): how a value of the key
// expression becomes the bytes stored in the index, and how stored keys compare.
//
//   C  the bytes, blank padded or cut to the key length (a probe keeps its own length)
//   N  STR(value, len, dec) with leading blanks as '0'; a negative number has its sign and
//      every digit d replaced by the byte 44 - d, so larger magnitudes sort first
//   D  DTOS(): YYYYMMDD, eight blanks for an empty date
//   L  'T' or 'F'
//   T  YYYYMMDDHHMMSSfff
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/codepage.h"
#include "xbase/value.h"

namespace orva::rdd {

// The key type letter of a value ('C', 'N', 'D', 'L', 'T'); 0 for values that cannot be keys.
char keyTypeOf(const xbase::Value& v);

// Key length and decimals that a key expression's value gives an order (the value's STR()
// width for numbers). Answers false when the value cannot be a key.
bool keySizeOf(const xbase::Value& v, uint16_t& length, uint16_t& decimals);

// The stored text of a numeric key (see above).
std::string numericKeyText(double value, unsigned length, unsigned decimals);
// The number a stored numeric key holds (for KEYVAL).
double numericKeyValue(std::string_view key);

// The key bytes of `v` for an order of type/length/decimals. `probe`: a seek or scope value,
// whose character form keeps its own length (a prefix of the key) instead of being padded.
// Answers false when the value's type does not fit the order.
bool textKey(const xbase::Value& v, char type, uint16_t length, uint16_t decimals, bool probe, std::string& out);

// The value of the stored key bytes (KEYVAL).
xbase::Value keyValueOf(std::string_view key, char type, uint16_t decimals);

// Ascending comparison of a stored key with a probe over the probe's length (a shorter probe
// equals every key it is a prefix of). Character keys use the codepage's collation.
int compareTextKeys(std::string_view stored, std::string_view probe, char type, const xbase::Codepage& cp);

}  // namespace orva::rdd

namespace orva::rdd {

// A key given as text (the protocol's and orva-dbu's form) as a value of a key type:
// characters as they are, a number in decimal (its decimals kept), a date as YYYYMMDD, a
// logical as T (anything else is false). Answers Nil for an unknown type.
xbase::Value keyFromText(std::string_view text, char type);

}  // namespace orva::rdd
