// Fixed-width integers in a stated byte order, and variable-width little-endian numbers: the
// one place that turns numbers into bytes and back for files (DBF, DBT and SMT store
// little-endian numbers, FPT headers and block headers big-endian), item serialization and
// the wire. All functions are pure and thread-safe; callers check the room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace orva {

inline uint16_t getLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t getLe64(const uint8_t* p) {
  return static_cast<uint64_t>(getLe32(p)) | (static_cast<uint64_t>(getLe32(p + 4)) << 32);
}
inline uint32_t getBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

inline double getLeDouble(const uint8_t* p) {
  uint64_t bits = getLe64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void putLeDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  putLe64(p, bits);
}

// The n low bytes (0..8) of a little-endian unsigned number.
inline uint64_t getLeN(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
// Appends the n low bytes (0..8) of `v`, least significant first.
inline void appendLeN(std::string& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Sign-extends the n low bytes (1..8) of a little-endian integer.
inline int64_t getLeSigned(const uint8_t* p, unsigned n) {
  uint64_t v = getLeN(p, n);
  if (n < 8 && (p[n - 1] & 0x80)) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}
inline void putLeSigned(uint8_t* p, unsigned n, int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Variable width: `v` least significant byte first in as few bytes as hold it (at least
// one); answers the width, 1 to 4. The reader takes the width from elsewhere.
inline int putLeMinimal(uint8_t* out, uint32_t v) {
  int n = 0;
  out[n++] = static_cast<uint8_t>(v);
  while (v >= 256) {
    v >>= 8;
    out[n++] = static_cast<uint8_t>(v);
  }
  return n;
}

}  // namespace orva
