// Internal: registration of the runtime function library, one part per file.
#pragma once

#include <string>
#include <string_view>

#include "xbase/function_registry.h"
#include "xbase/value.h"

namespace orva::xbase {

void registerStringFunctions(FunctionRegistry& r);
void registerNumericFunctions(FunctionRegistry& r);
void registerDateFunctions(FunctionRegistry& r);
void registerAreaFunctions(FunctionRegistry& r);
void registerMiscFunctions(FunctionRegistry& r);
void registerBitFunctions(FunctionRegistry& r);
void registerBinaryFunctions(FunctionRegistry& r);
void registerCodecFunctions(FunctionRegistry& r);
void registerJsonFunctions(FunctionRegistry& r);
void registerArrayFunctions(FunctionRegistry& r);
void registerHashFunctions(FunctionRegistry& r);
void registerStringSearchFunctions(FunctionRegistry& r);
void registerTokenFunctions(FunctionRegistry& r);
void registerMemoLineFunctions(FunctionRegistry& r);
void registerStringUnitFunctions(FunctionRegistry& r);
void registerConversionFunctions(FunctionRegistry& r);
void registerTimestampFunctions(FunctionRegistry& r);
void registerTypeFunctions(FunctionRegistry& r);
void registerBlockFunctions(FunctionRegistry& r);
void registerSettingFunctions(FunctionRegistry& r);

// Argument i of a call (0-based); Nil when absent.
inline const Value& argAt(Args a, size_t i) noexcept {
  static const Value nil;
  return i < a.size() ? a[i] : nil;
}

// A numeric argument as the runtime's integer parameter (hb_parnint): a double is truncated
// (wrapping outside the 64-bit range), anything else is 0.
int64_t intParam(const Value& v) noexcept;

// Largest string the runtime functions build (REPLICATE, SPACE, PADx ...); beyond it they
// raise EG_STROVERFLOW instead of allocating.
constexpr size_t kMaxStringLen = size_t(64) << 20;
[[noreturn]] void stringOverflow(std::string_view operation, int subCode);

// TRANSFORM() (rtl_transform.cc).
std::string transformValue(const Value& v, std::string_view picture);

}  // namespace orva::xbase
