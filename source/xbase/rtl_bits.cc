// Bit functions: HB_BITAND/OR/XOR over two or more numbers, HB_BITNOT, HB_BITSHIFT and the
// single-bit tests and updates. Every argument must be numeric (1089 otherwise); doubles are
// truncated; bit numbers and shift counts are taken modulo 64.
#include "xbase/error.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

constexpr int kBitArgError = 1089;

bool numericArgs(Args a, size_t needed) {
  if (a.size() < needed) return false;
  for (const Value& v : a)
    if (!v.isNumeric()) return false;
  return true;
}

// Two's-complement result as the runtime's integer (default width).
Value bits(uint64_t v) { return Value::integer(static_cast<int64_t>(v)); }

template <typename Op>
NativeFunction fold(Op op) {
  return [op](CallContext& c, Args a) -> Value {
    if (!numericArgs(a, 2)) return c.argError(kBitArgError);
    uint64_t v = static_cast<uint64_t>(intParam(a[0]));
    for (size_t i = 1; i < a.size(); ++i) v = op(v, static_cast<uint64_t>(intParam(a[i])));
    return bits(v);
  };
}

uint64_t bitMask(const Value& n) { return uint64_t(1) << (static_cast<uint64_t>(intParam(n)) & 63); }

}  // namespace

void registerBitFunctions(FunctionRegistry& r) {
  r.add("HB_BITAND", fold([](uint64_t x, uint64_t y) { return x & y; }));
  r.add("HB_BITOR", fold([](uint64_t x, uint64_t y) { return x | y; }));
  r.add("HB_BITXOR", fold([](uint64_t x, uint64_t y) { return x ^ y; }));
  r.add("HB_BITNOT", [](CallContext& c, Args a) -> Value {
    if (!numericArgs(a, 1)) return c.argError(kBitArgError);
    return bits(~static_cast<uint64_t>(intParam(a[0])));
  });
  r.add("HB_BITSHIFT", [](CallContext& c, Args a) -> Value {
    if (!numericArgs(a, 2)) return c.argError(kBitArgError);
    const uint64_t v = static_cast<uint64_t>(intParam(a[0]));
    const int64_t n = intParam(a[1]);
    // Left for positive counts, arithmetic right for negative ones.
    if (n >= 0) return bits(v << (n & 63));
    return bits(static_cast<uint64_t>(static_cast<int64_t>(v) >> ((-n) & 63)));
  });
  r.add("HB_BITTEST", [](CallContext& c, Args a) -> Value {
    if (!numericArgs(a, 2)) return c.argError(kBitArgError);
    return Value::logical((static_cast<uint64_t>(intParam(a[0])) & bitMask(a[1])) != 0);
  });
  r.add("HB_BITSET", [](CallContext& c, Args a) -> Value {
    if (!numericArgs(a, 2)) return c.argError(kBitArgError);
    return bits(static_cast<uint64_t>(intParam(a[0])) | bitMask(a[1]));
  });
  r.add("HB_BITRESET", [](CallContext& c, Args a) -> Value {
    if (!numericArgs(a, 2)) return c.argError(kBitArgError);
    return bits(static_cast<uint64_t>(intParam(a[0])) & ~bitMask(a[1]));
  });
}

}  // namespace orva::xbase
