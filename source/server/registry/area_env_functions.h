// The area environment and the table's last-update date for server-side code and the
// start-up module: ORVA_SETAREAENV, ORVA_CLEARAREAENV, ORVA_SETENV, ORVA_CLEARENV and
// ORVA_LASTUPDATE.
#pragma once

#include <string>

namespace orva {

// «YYYYMMDD;» of the current work area's table for a client of version 2.08 or later, else "".
std::string ORVA_LASTUPDATE(int userIndex);

void registerAreaEnvFunctions();

}  // namespace orva
