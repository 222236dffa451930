/*
 * Converts 32-bit numbers to and from their shortest little-endian bytes, with string forms and a
 * count-prefixed form built on the same two functions.
 */
#include "common/wire_codec.h"

namespace orva {

int orva_n2b(unsigned char* out, uint32_t value) { return putLeMinimal(out, value); }

uint32_t orva_b2n(const unsigned char* in, int width) {
  uint32_t v = in[0];
  for (int i = 1; i < width; ++i) {
    const unsigned shift = (8u * static_cast<unsigned>(i)) % 32u;
    // Bytes 34 12 (hex) give 0x34 + (0x12 << 8) = 0x1234.
    v += uint32_t(in[i]) << shift;
  }
  return v;
}

std::string n2bString(uint32_t value) {
  unsigned char buf[4];
  const int n = orva_n2b(buf, value);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

uint32_t b2nString(std::string_view bytes) {
  // orva_b2n reads the first byte whatever the width, so an empty view must not reach it.
  if (bytes.empty()) return 0;
  return orva_b2n(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
}

int putCountedLength(unsigned char* out, uint32_t value) {
  // The number goes first because its length, the count byte, is known only afterwards: 300
  // becomes 02 2C 01 and 3 is returned.
  const int k = orva_n2b(out + 1, value);
  out[0] = static_cast<unsigned char>(k);
  return k + 1;
}

}  // namespace orva
