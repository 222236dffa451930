// Closing tables and table maintenance: "close", "close_all", "pack", "zap", "flush", "rcou".
#pragma once

namespace orva {

struct UserRecord;

// REQUIRES (close, close all): mutex_Open held.
void orva_CloseT(UserRecord* user, const char* params);
void orva_CloseAll4Us(UserRecord* user);
// On the thread's current driver work area.
void orva_Pack(UserRecord* user);
void orva_Zap(UserRecord* user);
void orva_Flush(UserRecord* user);
void orva_Reccount(UserRecord* user);

}  // namespace orva
