/*
 * Grants and releases record and table locks between the work areas that share a table. The
 * table's list says which records are locked at all, the area's list which of them are its own,
 * and both change together under lockMutex. With bShareTables the driver's lock is taken as well,
 * for programs outside the server; with bNoSaveWA the lists are bypassed and the driver alone
 * decides.
 */
#include "server/registry/lock_lists.h"

#include <exception>
#include <mutex>

#include "rdd/work_area.h"
#include "server/options.h"
#include "server/registry/record_lock_wait.h"
#include "server/registry/server_lock.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"

namespace orva {

namespace {

// The area's driver work area when the calling thread holds it.
rdd::WorkArea* heldArea(const AreaRecord* area) {
  // With bNoSaveWA the thread's current work area is used whatever area was passed; otherwise the
  // area is looked up by alias among those this thread holds, and null means it holds none.
  if (bNoSaveWA || area == nullptr) return hb_rddGetCurrentWorkAreaPointer();
  return threadAreaByAlias(orva_MakeAlias(area->areaId));
}

void driverUnlock(const AreaRecord* area, rdd::RecNo recNo) {
  rdd::WorkArea* wa = heldArea(area);
  if (wa == nullptr) return;
  try {
    wa->unlock(recNo);
  } catch (const std::exception&) {
  }
}

}  // namespace

bool driverLock(const AreaRecord* area, int method, rdd::RecNo recNo) {
  rdd::WorkArea* wa = heldArea(area);
  if (wa == nullptr) return false;
  try {
    return wa->lock(method, recNo);
  } catch (const std::exception&) {
    return false;
  }
}

int orva_RecLock(UserRecord* user, AreaRecord* area, rdd::RecNo recNo) {
  if (area == nullptr || area->table == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_RecLock!\r\n", 0);
    return 0;
  }
  if (user != nullptr && orva_IsServerLock(*user)) return 0;
  if (bNoSaveWA) return driverLock(area, rdd::DBLM_MULTIPLE, recNo) ? 1 : 0;
  TableRecord& table = *area->table;
  // Held from the test to the last add, so two areas cannot both find the record free.
  std::lock_guard<std::recursive_mutex> decide(table.lockMutex);
  const bool taken = table.lockedRecs.contains(recNo);
  if (!taken) {
    // The driver is asked before either list changes, so a refusal leaves nothing to undo.
    if (bShareTables && !driverLock(area, rdd::DBLM_MULTIPLE, recNo)) return 0;
    table.lockedRecs.add(recNo);
  }
  // A repeated request by the holder is granted again; a record taken by another area falls
  // through to the refusal below.
  if (area->lockedRecs.contains(recNo)) return 1;
  if (taken) return 0;
  area->lockedRecs.add(recNo);
  return 1;
}

void orva_RecUnlock(AreaRecord* area, rdd::RecNo recNo) {
  if (area == nullptr || area->table == nullptr) return;
  if (bNoSaveWA) {
    driverUnlock(area, recNo);
    return;
  }
  std::lock_guard<std::recursive_mutex> decide(area->table->lockMutex);
  // An area can release only what its own list holds, so another area's lock survives a stray
  // unlock.
  if (!area->lockedRecs.remove(recNo)) return;
  // When the lock is handed over, the record stays in the table's list and locked in the driver,
  // leaving no gap in which a third party could take it.
  if (orva_HandOverRecLock(*area->table, recNo)) return;
  area->table->lockedRecs.remove(recNo);
  if (bShareTables) driverUnlock(area, recNo);
}

int orva_IsRecLocked(AreaRecord* area, rdd::RecNo recNo) {
  if (area == nullptr || area->table == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_IsRecLocked!\r\n", 0);
    return -1;
  }
  if (bNoSaveWA) {
    rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
    if (wa == nullptr) return 0;
    try {
      const xbase::Value v = wa->recordInfo(rdd::DBRI_LOCKED, recNo);
      return v.isLogical() && v.asLogical() ? 1 : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }
  // Without bNoSaveWA the two lists tell the owner apart: in the area's list gives 1, only in the
  // table's gives -1.
  if (area->lockedRecs.contains(recNo)) return 1;
  return area->table->lockedRecs.contains(recNo) ? -1 : 0;
}

void orva_UnlockAllRec(AreaRecord* area) {
  if (area == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_UnlockAllRec!\r\n", 0);
    return;
  }
  if (area->table == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_UnlockAllRec!!\r\n", 0);
    return;
  }
  if (area->lockedRecs.empty()) return;
  std::lock_guard<std::recursive_mutex> decide(area->table->lockMutex);
  for (rdd::RecNo recNo : area->lockedRecs.items()) {
    if (orva_HandOverRecLock(*area->table, recNo)) continue;
    if (bShareTables) driverUnlock(area, recNo);
    area->table->lockedRecs.remove(recNo);
  }
  // Cleared once at the end, because the loop walks this list.
  area->lockedRecs.clear();
}

int orva_UnlockTable(AreaRecord* area) {
  if (area == nullptr || area->table == nullptr) return 0;
  // orva_UnlockAllRec takes the same mutex again, which works because it is recursive.
  std::lock_guard<std::recursive_mutex> decide(area->table->lockMutex);
  orva_UnlockAllRec(area);
  if (bNoSaveWA || (area->ownsFileLock && bShareTables)) {
    driverUnlock(area, 0);
    // The driver drops every lock of the shared work area: the records that other areas
    // still hold are locked again, so that programs outside the server keep off them.
    if (!bNoSaveWA)
      for (rdd::RecNo recNo : area->table->lockedRecs.items()) driverLock(area, rdd::DBLM_MULTIPLE, recNo);
  }
  // The area's record locks are gone by now even when 0 is returned; a table nobody has locked
  // gives 1.
  if (!area->ownsFileLock && area->table->fileLocked) return 0;
  area->ownsFileLock = false;
  area->table->fileLocked = false;
  return 1;
}

// The area and its table must exist; neither pointer is tested here.
bool orva_Updated(const AreaRecord* area) {
  // The write counter, not the time stamps: a write and a read within one millisecond would
  // leave the client with a record it takes for current.
  return area->table->writeSeq > area->seenSeq;
}

}  // namespace orva
