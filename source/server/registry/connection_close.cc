/*
 * Tears a connection down under one lock: the areas its commands attached go back first, then its
 * work areas, server lock and owned variables are released, and the record itself goes last
 * because each earlier step reads it.
 */
#include "server/registry/connection_close.h"

#include <optional>
#include <string>

#include "server/log.h"
#include "server/options.h"
#include "server/registry/areas.h"
#include "server/registry/server_lock.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/stores.h"

namespace orva {

void orva_CloseUS(UserRecord* user) {
  if (user == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_CloseUS!\r\n", 0);
    return;
  }
  if (iDebugMode > 0) {
    auto orNull = [](const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; };
    orva_writelog(nullptr,
                  "DEBUG! close connect %s %s %s users=(%d : %d : %d), tables=(%d : %d)\r\n",
                  user->szAddr.c_str(), orNull(user->szNetname), orNull(user->szExename),
                  user->iUserIndex, int(uiUsersCurr), int(uiUsersMax), int(uiTablesCurr),
                  int(uiTablesMax));
  }
  // orva_CloseAllAreas needs the open lock held; keeping it to the end also covers the record's
  // release.
  OpenLock lock;
  // Work areas, owned variables and their locks go with the record.
  orva_FreeArea(user, false);
  orva_CloseAllAreas(*user);
  // Only the connection that holds the server lock may clear it.
  if (bLockLock && iUserLock == user->iUserIndex) bLockLock = false;
  varStore().orva_varsown_release(user->ownedVars, user->iUserIndex);
  releaseUserRecord(user);
}

}  // namespace orva
