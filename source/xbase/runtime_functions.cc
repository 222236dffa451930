#include "xbase/function_registry.h"

namespace orva::xbase {

void registerRuntimeFunctions(FunctionRegistry& registry) { (void)registry; }

}  // namespace orva::xbase
