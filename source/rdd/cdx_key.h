// CDX key bytes: how values of each key type are stored, and how stored keys compare.
//
//   C  the text, cut or padded with blanks to the key length; ordered by the table's
//      codepage collation (plain bytes for binary codepages)
//   N  8 bytes: the IEEE double big-endian, sign bit flipped for >= 0, all bits inverted for
//      < 0 (so memcmp orders numbers; -0 is stored as +0)
//   D  the day number as such a double
//   T  day number + fraction of the day as such a double
//   L  'T' or 'F'
// Every type but C pads (and compresses trailing bytes) with zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/codepage.h"
#include "xbase/value.h"

namespace orva::rdd {

// The key type letter of a key value ('C', 'N', 'D', 'T', 'L'); 0 for a type no key has.
char cdxKeyType(const xbase::Value& v);
// The stored key length of a key type (C: the text's length, capped at the maximum).
uint32_t cdxKeyLength(const xbase::Value& v);

inline uint8_t cdxPadByte(char keyType) { return keyType == 'C' ? ' ' : 0; }

std::string cdxEncodeDouble(double d);
double cdxDecodeDouble(std::string_view key);

// The stored bytes of `v` in a tag of that type and length. A character value for a seek
// keeps its own length when `forSeek` (shorter keys match as prefixes); otherwise it is
// padded or cut to keyLen. Throws the data-type error when the value does not fit the type.
std::string cdxEncodeKey(const xbase::Value& v, char keyType, uint32_t keyLen, bool forSeek = false);
// The value of stored key bytes (character keys keep their padding).
xbase::Value cdxDecodeKey(std::string_view key, char keyType);

// Orders stored keys of one tag. compare() looks at the shorter length only: a key equals
// every key it is a prefix of.
class CdxKeyCompare {
 public:
  CdxKeyCompare() = default;
  CdxKeyCompare(char keyType, const xbase::Codepage* codepage)
      : collated_(keyType == 'C' && codepage && !codepage->binarySort() && !codepage->isUtf8()),
        codepage_(codepage) {}
  int compare(std::string_view a, std::string_view b) const;
  // Keys of one length compare as their bytes.
  bool bytewise() const { return !collated_; }

 private:
  bool collated_ = false;
  const xbase::Codepage* codepage_ = nullptr;
};

}  // namespace orva::rdd
