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

// Largest string the runtime functions build (REPLICATE, SPACE, PADx ...); beyond it they
// raise EG_STROVERFLOW instead of allocating.
constexpr size_t kMaxStringLen = size_t(64) << 20;
[[noreturn]] void stringOverflow(std::string_view operation, int subCode);

// TRANSFORM() (rtl_transform.cc).
std::string transformValue(const Value& v, std::string_view picture);

}  // namespace orva::xbase
