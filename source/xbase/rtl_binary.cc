// Binary packing of integers into little-endian strings (I2BIN, L2BIN) and back (BIN2I,
// BIN2W, BIN2L), and byte swaps. Wrong types give the empty value (zero bytes, 0), never an
// error; short strings read as if padded with zero bytes.
#include <cstring>

#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

// Keeps only the low `bytes` bytes of the two's-complement value, lowest first, so out-of-range
// numbers wrap: with 2 bytes, -2 gives FE FF, and 65537 gives 01 00, the same as 1.
Value pack(const Value& v, size_t bytes) {
  const uint64_t n = static_cast<uint64_t>(intParam(v));
  Value out = Value::stringOfSize(bytes);
  char* p = out.mutableData(bytes);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

uint64_t unpack(const Value& v, size_t bytes) {
  if (!v.isString()) return 0;
  const std::string_view s = v.str();
  uint64_t n = 0;
  // The cast to uint8_t stops a byte of 0x80 or more from sign-extending over the higher
  // positions. Characters past `bytes` are ignored.
  for (size_t i = 0; i < bytes && i < s.size(); ++i) n |= uint64_t(static_cast<uint8_t>(s[i])) << (8 * i);
  return n;
}

// Mirrors the low `bytes` bytes and drops the bits above them: 0x1234 with 2 bytes gives 0x3412.
uint64_t swapBytes(uint64_t v, size_t bytes) {
  uint64_t out = 0;
  for (size_t i = 0; i < bytes; ++i) out |= ((v >> (8 * i)) & 0xFF) << (8 * (bytes - 1 - i));
  return out;
}

}  // namespace

void registerBinaryFunctions(FunctionRegistry& r) {
  r.add("I2BIN", [](CallContext&, Args a) { return pack(argAt(a, 0), 2); });
  r.add("L2BIN", [](CallContext&, Args a) { return pack(argAt(a, 0), 4); });
  r.add("BIN2I", [](CallContext&, Args a) {
    // The int16_t cast supplies the sign: FF FF answers -1 here but 65535 from BIN2W, which widens
    // without it.
    return Value::integer(static_cast<int16_t>(unpack(argAt(a, 0), 2)));
  });
  r.add("BIN2W", [](CallContext&, Args a) { return Value::integer(static_cast<int64_t>(unpack(argAt(a, 0), 2))); });
  r.add("BIN2L", [](CallContext&, Args a) {
    return Value::integer(static_cast<int32_t>(unpack(argAt(a, 0), 4)));
  });
  r.add("HB_BYTESWAPI", [](CallContext&, Args a) {
    // The swapped value is read as signed, so 255 becomes 0xFF00 and answers -256; HB_BYTESWAPW
    // gives 65280 for the same input.
    return Value::integer(static_cast<int16_t>(swapBytes(static_cast<uint64_t>(intParam(argAt(a, 0))), 2)));
  });
  r.add("HB_BYTESWAPW", [](CallContext&, Args a) {
    return Value::integer(static_cast<int64_t>(swapBytes(static_cast<uint64_t>(intParam(argAt(a, 0))), 2)));
  });
  r.add("HB_BYTESWAPL", [](CallContext&, Args a) {
    return Value::integer(static_cast<int32_t>(swapBytes(static_cast<uint64_t>(intParam(argAt(a, 0))), 4)));
  });
  r.add("HB_BYTESWAPU", [](CallContext&, Args a) {
    return Value::integer(static_cast<int64_t>(swapBytes(static_cast<uint64_t>(intParam(argAt(a, 0))), 4)));
  });
  r.add("HB_BYTESWAPLL", [](CallContext&, Args a) {
    // All 64 bits are used, so the result is negative when the argument's lowest byte is 0x80 or
    // more.
    return Value::integer(static_cast<int64_t>(swapBytes(static_cast<uint64_t>(intParam(argAt(a, 0))), 8)));
  });
}

}  // namespace orva::xbase
