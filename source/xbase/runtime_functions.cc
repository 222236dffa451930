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
}

}  // namespace orva::xbase
