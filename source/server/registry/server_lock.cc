/*
 * Keeps the server lock as two atomics, a flag and the holder's index, and flushes tables once
 * their locks have gone. orva_TryLock ties both together: it polls orva_IsLocked, then either
 * drops the flag or runs orva_FlushAll.
 */
#include "server/registry/server_lock.h"

#include <chrono>
#include <thread>

#include "rdd/work_area.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/settings.h"

namespace orva {

std::atomic<bool> bLockLock{false};
std::atomic<int> iUserLock{-1};

bool orva_ServerLock(UserRecord* user, bool on) {
  if (user != nullptr) {
    // The holder goes in before the flag, so a thread that sees the lock newly on compares itself
    // with the new index.
    iUserLock = user->iUserIndex;
    bLockLock = on;
  }
  return bLockLock;
}

bool orva_IsServerLock(const UserRecord& user) {
  return bLockLock && iUserLock != user.iUserIndex;
}

bool orva_IsLocked() {
  const size_t n = uiTablesAlloc;
  for (size_t i = 0; i < n; ++i) {
    const TableRecord* t = s_tables.at(i);
    if (t != nullptr && t->inUse && (t->fileLocked || !t->lockedRecs.empty())) return true;
  }
  return false;
}

// With seconds = 2 and a lock that stays, it checks and sleeps twice, then checks once more and
// clears bLockLock. Zero skips the waiting, not that last check.
void orva_TryLock(int seconds) {
  while (seconds > 0 && orva_IsLocked()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    --seconds;
  }
  if (orva_IsLocked()) {
    bLockLock = false;
  } else if (bOptimize) {
    hb_setHardCommit(true);
    orva_FlushAll();
    hb_setHardCommit(false);
  }
}

void orva_FlushAll() {
  OpenLock lock;
  for (size_t i = 0; i < uiTablesAlloc; ++i) {
    TableRecord& t = s_tables[i];
    if (!t.tableName) continue;
    const std::string alias = orva_MakeAlias(t.areaId);
    rdd::WorkArea* wa = threadAreaByAlias(alias);
    const bool held = wa != nullptr;
    if (!held && !bNoSaveWA) wa = orva_AreaPool().request(alias, std::chrono::milliseconds(1000));
    if (wa == nullptr) continue;  // NO_SAVE_WA: the connection's own thread writes its tables
    // Caught per table, so one failing flush neither stops the loop nor skips the detach.
    try {
      // Buffers to write go through the driver's flush; otherwise the written data only needs
      // to reach the disk.
      if (wa->hasPendingChanges()) wa->flush();
      else wa->syncFiles();
    } catch (const std::exception& e) {
      orva_writelog(nullptr, "ERROR! orva_FlushAll! %s\r\n", e.what());
    }
    if (!held) orva_AreaPool().detach(wa);
  }
}

void hb_setHardCommit(bool on) { xbase::threadSettings().hardcommit = on; }

}  // namespace orva
