// Work-area functions of module code that need the drivers (dbGoTop, dbSkip, dbSeek, dbGoto,
// dbAppend, ...): registered in the global function registry beside the runtime library, for
// the area the call runs on.
#pragma once

#include "xbase/function_registry.h"

namespace orva::vm {

// Adds each function the registry does not have yet.
void registerAreaFunctions(xbase::FunctionRegistry& registry);
void registerAreaFunctionsOnce();

}  // namespace orva::vm
