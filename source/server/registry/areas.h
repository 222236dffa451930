// A connection's work areas: setting them up and closing them, finding them, and moving the
// table's driver work area into the thread that serves a command and back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orva {

namespace rdd {
class WorkArea;
}
struct UserRecord;
struct AreaRecord;
struct TableRecord;

// Registers a work area of connection `userIndex` on table `tableIndex` and makes it the
// connection's current area; with `select` takes the table's driver work area into this
// thread. 0, or -1 on failure. REQUIRES: mutex_Open held.
int orva_InitArea(int userIndex, int tableIndex, uint32_t areaId, const char* alias, bool select);

// Closes the area: its locks go; the last area of a table releases the driver work area and
// the table record. REQUIRES: mutex_Open held.
void orva_CloseArea(AreaRecord* area);
// Every area of the connection that has a table, in list order. REQUIRES: mutex_Open held.
void orva_CloseAllAreas(UserRecord& user);

// The connection's first in-use area with that ID, or null.
AreaRecord* orva_FindArea(UserRecord* user, uint32_t areaId);
inline AreaRecord* orva_FindArea(UserRecord& user, uint32_t areaId) { return orva_FindArea(&user, areaId); }
// The first in-use area with that client alias (lower-cased in place), or null.
AreaRecord* orva_FindAlias(UserRecord* user, char* alias);
// The driver alias of the area with that client alias, or "".
std::string orva_RealAlias(UserRecord* user, const char* alias);

// The table's driver work area, now current in the calling thread, or null.
rdd::WorkArea* orva_RequestArea(uint32_t areaId);
// Gives the work area of that ID (0: the thread's current one) back to the pool.
bool orva_DetachArea(uint32_t areaId);
// Puts a driver work area this thread has just opened or created under `alias` into the
// thread's set (and, in the default mode, into the pool, held by this thread). False when the
// alias is taken; the area is then closed.
bool orva_AdoptArea(std::unique_ptr<rdd::WorkArea> area, TableRecord* ownerUnderNoSaveWA);

// Makes the area current for the command (0: the connection's current area); the driver
// work area, or null.
rdd::WorkArea* orva_SelectArea(UserRecord& user, uint32_t areaId);
// Makes the area current for the command without taking its table's work area (which
// orva_SelectArea takes later if the command needs it); the area, or null.
AreaRecord* orva_PickArea(UserRecord& user, uint32_t areaId);
// Hands back the current area (currentOnly) or every area the command attached.
bool orva_FreeArea(UserRecord* user, bool currentOnly);

// Closes every open table and releases its driver work area (orderly exit).
// REQUIRES: mutex_Open held; no connection works any more.
void orva_CloseAllTables();
// The crash path: writes what every reachable table has in its buffers, closing it.
void orva_CrashCloseTables();

}  // namespace orva
