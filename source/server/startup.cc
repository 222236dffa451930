#include "server/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/config.h"
#include "server/crash.h"
#include "server/error_module.h"
#include "server/log.h"
#include "server/net/connection_server.h"
#include "server/options.h"
#include "server/registry/areas.h"
#include "server/registry/connection_close.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/server_functions.h"
#include "server/stats.h"
#include "server/stores.h"
#include "server/thread_init.h"
#include "xbase/date.h"
#include "xbase/settings.h"

namespace orva {

namespace {
std::string& programDir() {
  static std::string dir;
  return dir;
}
// A start-up failure goes to the main log and, as one line, to standard error, so that
// whoever started the server sees why it is not running.
void startFailure(const std::string& reason) {
  WRLOG(reason);
  std::fprintf(stderr, "orvadb: %s\n", reason.c_str());
}

}  // namespace

const std::string& programDirectory() { return programDir(); }
void setProgramDirectory(const std::string& dir) { programDir() = dir; }

void ORVA_CREATEDATA() {
  // The table counts are 16-bit: larger configured sizes are clamped.
  if (uiInitUsersMax > 65535) uiInitUsersMax = 65535;
  if (uiInitTablesMax > 65535) uiInitTablesMax = 65535;
  createUserTable(static_cast<uint32_t>(uiInitUsersMax));
  createTableTable(static_cast<uint32_t>(uiInitTablesMax));
  setCloseTablesHook(orva_CrashCloseTables);
  lStartDate = xbase::todayJulian();
  dStartsec = xbase::secondsOfDay();
  resetStatistics();
  createVarStore();
  orva_writelog(nullptr,
                "%s%s ! INIT: DataPath=%s, ShareTables=%d, MaxUsers=%d, MaxTables=%d, CacheRecords=%d\r\n",
                szRelease, szVersionText, pDataPath ? pDataPath->c_str() : "", bShareTables ? 1 : 0,
                int(uiInitUsersMax), int(uiTablesAlloc), int(uiCacheRecords));
}

bool StartServer() {
  const HApp app = HApp::New(programDirectory());
  if ((bPass4L || bPass4M || bPass4D || bCryptTraf) && !validCipherKey()) {
    // Passwords and enciphered traffic need the key shared with the clients; none is built in.
    startFailure("Orva DB Server cannot start: PASS_FOR_LOGIN, PASS_FOR_MANAGE, PASS_FOR_DATA and "
                 "CRYPT_TRAFFIC need a cipher key of 10 characters in CRYPT_KEY or CRYPT_KEY_FILE");
    return false;
  }
  WRLOG("Orva DB Server has been started.");
  registerServerFunctions();
  orva_initSet();
  ORVA_CREATEDATA();
  if (!ORVA_SERVER(app.nPort, app.nTimeOut, app.ip)) {
    startFailure(std::string("Socket error ") + std::strerror(errno) + " (port " + std::to_string(app.nPort) + ")");
    WRLOG("Server has been closed.");
    EXITP();
    return false;
  }
  WRLOG("Server has been closed.");
  return true;
}

void ORVA_RELEASEDATA() {
  const size_t users = s_users.size();
  for (size_t i = 0; i < users; ++i) {
    UserRecord* u = s_users.at(i);
    if (u->bInUse) orva_CloseUS(u);
  }
  {
    OpenLock lock;
    orva_CloseAllTables();
  }
  releaseUserTable();
  releaseTableTable();
  pDataPath.reset();
  s_pDB.clear();
  releaseStores();
}

void EXITP() {
  if (uiUsersCurr > 0) {
    // Threads that outlived the drain still use their records and tables: leave them to the
    // end of the process rather than free them under their feet.
    orva_writelog(nullptr, "WARNING! EXITP: %d connections still busy, release skipped\r\n",
                  int(uiUsersCurr));
    return;
  }
  ORVA_RELEASEDATA();
}

}  // namespace orva
