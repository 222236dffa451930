// Record and table locks: the server's own lock lists (and the driver's locks under
// SHARE_TABLES and NO_SAVE_WA), the commands "lock", "unlock", "islock", and the advisory
// lock bits of a table.
//
// REQUIRES (all but the advisory bits): the calling thread holds the table's driver work area
// as its current one.
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;
struct AreaRecord;

// 1 granted, 0 refused.
int orva_RecLock(UserRecord* user, AreaRecord* area, uint32_t recNo);
void orva_RecUnlock(AreaRecord* area, uint32_t recNo);
// 1 locked by this area, -1 by another area, 0 not locked.
int orva_IsRecLocked(AreaRecord* area, uint32_t recNo);
void orva_UnlockAllRec(AreaRecord* area);
// Releases the area's record locks and its table lock; 0 when another area holds the table.
int orva_UnlockTable(AreaRecord* area);
// The table was written since a record was last sent to this area.
bool orva_Updated(const AreaRecord* area);
// Replies "++++;" and the record.
void orva_SendRecWithOk(UserRecord& user, AreaRecord* area, uint32_t recNo);

void orva_Lock(UserRecord& user, char* params);
void orva_Unlock(UserRecord& user, char* params);
void orva_IsRecLockedUS(UserRecord& user, char* params);

// Advisory bits: takes bit (1..32, taken modulo 32) of the table, polling up to `waitSeconds`.
bool orva_TableLockBit(UserRecord& user, int bit, double waitSeconds);
void orva_TableUnlockBit(UserRecord& user, int bit);

// The ORVA_TABLELOCK ... ORVA_RECLOCKLIST server functions.
void registerLockFunctions();

}  // namespace orva
