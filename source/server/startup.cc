#include "server/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "rdd/write_journal.h"
#include "server/client_path.h"
#include "server/config.h"
#include "server/http/status_server.h"
#include "server/crash.h"
#include "server/error_module.h"
#include "server/log.h"
#include "server/net/connection_server.h"
#include "server/options.h"
#include "server/paths.h"
#include "server/registry/areas.h"
#include "server/registry/connection_close.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/server_functions.h"
#include "server/stats.h"
#include "server/stores.h"
#include "server/thread_init.h"
#include "server/udf_module.h"
#include "xbase/date.h"
#include "xbase/settings.h"

namespace orva {

namespace {

std::string& programDir() {
  static std::string dir;
  return dir;
}

// The key file holds the key on its first line; a relative name is looked for in the program
// directory.
std::string readKeyFile(std::string name, const std::string& programDir) {
  orva_NativeSep(name);
  if (!name.empty() && name[0] != '/') name = programDir + name;
  protectServerFile(name);
  std::ifstream in(name, std::ios::binary);
  std::string key;
  std::getline(in, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == '\n')) key.pop_back();
  return key;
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

void applyConfiguration(const HApp& app, const std::string& programDir) {
  if (!app.LogFile.empty()) ORVA_SETDIRBASE(app.LogFile);
  rdd::setJournalWarningSink([](const std::string& text) { orva_writelog(nullptr, "WARNING! %s\r\n", text.c_str()); });
  if (app.cCryptKeyFile) szCryptKey = readKeyFile(*app.cCryptKeyFile, programDir);
  else if (app.cCryptKey) szCryptKey = *app.cCryptKey;
  if (app.lLower) {
    xbase::threadSettings().fileCaseLower = true;
    xbase::threadSettings().dirCaseLower = true;
  }
  for (const DatabaseEntry& d : app.databases) ORVA_ADDDATABASE(d.szPath, d.uiDriver);
  ServerOptions options = app;
  options.pAccPath = szDirBase + app.cPassName;
  ORVA_SETAPPOPTIONS(options);
  orva_acc_open(*pAccPath);
}

HApp loadConfiguration() {
  const HApp app = HApp::New(programDirectory());
  applyConfiguration(app, programDirectory());
  return app;
}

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
  const HApp app = loadConfiguration();
  if ((bPass4L || bPass4M || bPass4D || bCryptTraf) && !validCipherKey()) {
    // Passwords and enciphered traffic need the key shared with the clients; none is built in.
    startFailure("Orva DB Server cannot start: PASS_FOR_LOGIN, PASS_FOR_MANAGE, PASS_FOR_DATA and "
                 "CRYPT_TRAFFIC need a cipher key of 10 characters in CRYPT_KEY or CRYPT_KEY_FILE");
    return false;
  }
  WRLOG("Orva DB Server has been started.");
  registerServerFunctions();
  registerUdfFunctions(xbase::FunctionRegistry::global());
  orva_initSet();
  ORVA_CREATEDATA();
  ORVA_HRBLOAD();
  StatusServer status;  // stopped before the data it reads is released
  if (app.nStatusPort > 0) {
    const std::string where = app.statusIp + ":" + std::to_string(app.nStatusPort);
    if (status.start(app.statusIp, app.nStatusPort)) WRLOG("Status page listening on " + where);
    else WRLOG("WARNING! status page cannot listen on " + where + ": " + std::strerror(errno));
  }
  if (!ORVA_SERVER(app.nPort, app.nTimeOut, app.ip)) {
    startFailure(std::string("Socket error ") + std::strerror(errno) + " (port " + std::to_string(app.nPort) + ")");
    WRLOG("Server has been closed.");
    status.stop();
    EXITP();
    return false;
  }
  status.stop();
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
  orva_UdfExit();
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
