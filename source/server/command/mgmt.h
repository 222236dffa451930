// "mgmt": statistics, the lists of connections, tables and record locks, the server's clock
// and the forced disconnection of a client, for a monitoring console.
#pragma once

namespace orva {

struct UserRecord;

// REQUIRES: mutex_Open held (taken by the dispatcher).
void orva_Mgmt(UserRecord& user, char* params);

}  // namespace orva
