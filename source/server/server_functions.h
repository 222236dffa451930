// The server functions that server-side code and expressions reach by name.
#pragma once

namespace orva {

// Registers ORVA_CLIENTID, ORVA_VAR*, ORVA_SETUSERENV, ORVA_N2B, ORVA_B2N, ORVA_GETAPPOPTIONS,
// ORVA_GETDRIVER, ORVA_DRIVER, ORVA_WUSLOG, WRLOG, GETCMDITEM and SETHRBERROR in the runtime's
// function registry. The start-up module's own functions (configuration, global tables, the
// one-shot client) are not reachable from module code.
void registerServerFunctions();

}  // namespace orva
