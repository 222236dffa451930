// The server's function module: "orvaudf.hrb" in the program directory, loaded at start and on
// "udf_rel", its public functions known to the runtime by name (filters and expressions reach
// them too), UDF_Init after each load and UDF_Exit at process end.
//
// Calls and reloads exclude each other: a call holds the module shared, a reload waits until no
// call runs and lets no call start meanwhile. A function that does not return (an endless
// loop) cannot hold a reload or the server's stop forever: after kUdfDrainSeconds the waiting
// side asks the running calls to stop, and each ends with a run-time error ("-004") at its next
// loop turn or call.
//
// Thread-safety: every function here may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xbase/function_registry.h"
#include "xbase/record_source.h"
#include "xbase/value.h"

namespace orva {

constexpr int kUdfDrainSeconds = 5;

// Loads the module when the file exists (logs "<file> has been loaded.", calls UDF_Init);
// nothing when it is missing or is refused (the refusal is logged).
void ORVA_HRBLOAD();
// Unloads the current module (logs "orvaudf.hrb has been unloaded."), then ORVA_HRBLOAD.
void HS_UDFRELOAD();
// Calls UDF_Exit of the loaded module (process end).
void orva_UdfExit();

// True when the module has a function of that name (any case).
bool orva_UdfHasFunction(std::string_view name);
// True when the registry's entry of that name calls into the module (see ORVA_HRBLOAD).
bool orva_UdfIsRouted(std::string_view name);
// Calls a module function on `area`; EG_NOFUNC when the module (or the function) is gone.
xbase::Value orva_UdfCall(std::string_view name, xbase::Args args, xbase::RecordSource* area);

// Registers ORVA_HRBLOAD and HS_UDFRELOAD.
void registerUdfFunctions(xbase::FunctionRegistry& registry);

}  // namespace orva
