#include "server/server_lock.h"

#include <chrono>
#include <thread>

#include "server/options.h"
#include "server/table_registry.h"
#include "server/user_registry.h"
#include "xbase/settings.h"

namespace orva {

std::atomic<bool> bLockLock{false};
std::atomic<int> iUserLock{-1};

bool orva_ServerLock(UserRecord* user, bool on) {
  if (user != nullptr) {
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
    // Record locks join the table lock here once tables hold their locked-record lists.
    if (t != nullptr && t->tableName && t->fileLocked) return true;
  }
  return false;
}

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
  // Open tables (and with them something to write) come with the table drivers.
}

void hb_setHardCommit(bool on) { xbase::threadSettings().hardcommit = on; }

}  // namespace orva
