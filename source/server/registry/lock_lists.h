// The server's own lock lists of records and tables (and the driver's locks under
// SHARE_TABLES and NO_SAVE_WA).
//
// REQUIRES: the calling thread holds the table's work area (exclusively or beside readers) as
// its current one. Each decision takes the table's lockMutex.
#pragma once

#include <cstdint>

#include "rdd/rec_no.h"

namespace orva {

struct UserRecord;
struct AreaRecord;

// 1 granted, 0 refused.
int orva_RecLock(UserRecord* user, AreaRecord* area, rdd::RecNo recNo);
void orva_RecUnlock(AreaRecord* area, rdd::RecNo recNo);
// 1 locked by this area, -1 by another area, 0 not locked.
int orva_IsRecLocked(AreaRecord* area, rdd::RecNo recNo);
void orva_UnlockAllRec(AreaRecord* area);
// Releases the area's record locks and its table lock; 0 when another area holds the table.
int orva_UnlockTable(AreaRecord* area);
// The table was written since a record was last sent to this area.
bool orva_Updated(const AreaRecord* area);

// A driver lock call (rdd::DBLM_*) on the area's driver work area; a driver that raises an
// error refuses the lock.
bool driverLock(const AreaRecord* area, int method, rdd::RecNo recNo);

}  // namespace orva
