/*
 * Fills the function registry by calling the register function of each group in turn, and holds
 * two helpers shared by the function groups. One throws the string overflow error; the other turns
 * a numeric argument into a 64-bit integer.
 */
#include <cmath>

#include "xbase/error.h"
#include "xbase/function_registry.h"
#include "xbase/rtl.h"

namespace orva::xbase {

void stringOverflow(std::string_view operation, int subCode) {
  RuntimeError e(EG_STROVERFLOW, subCode, operation);
  throwError(std::move(e));
}

void registerRuntimeFunctions(FunctionRegistry& registry) {
  registerStringFunctions(registry);
  registerNumericFunctions(registry);
  registerDateFunctions(registry);
  registerAreaFunctions(registry);
  registerMiscFunctions(registry);
  registerBitFunctions(registry);
  registerBinaryFunctions(registry);
  registerCodecFunctions(registry);
  registerJsonFunctions(registry);
  registerArrayFunctions(registry);
  registerHashFunctions(registry);
  registerStringSearchFunctions(registry);
  registerTokenFunctions(registry);
  registerMemoLineFunctions(registry);
  registerStringUnitFunctions(registry);
  registerConversionFunctions(registry);
  registerTimestampFunctions(registry);
  registerTypeFunctions(registry);
  registerBlockFunctions(registry);
  registerSettingFunctions(registry);
}

// Fractions are cut toward zero; values that are not numeric, and infinities or NaN, give 0.
int64_t intParam(const Value& v) noexcept {
  if (v.isInteger()) return v.asInteger();
  if (!v.isDouble()) return 0;
  const double d = std::trunc(v.asDouble());
  if (!std::isfinite(d)) return 0;
  if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) return static_cast<int64_t>(d);
  // Beyond the 64-bit range the value wraps modulo 2^64, as integer arithmetic would: 1e19 becomes
  // -8446744073709551616.
  return static_cast<int64_t>(static_cast<uint64_t>(std::fmod(d, 18446744073709551616.0) + (d < 0 ? 18446744073709551616.0 : 0)));
}

}  // namespace orva::xbase
