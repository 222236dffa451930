#include "server/options.h"

#include <algorithm>
#include <cctype>

#include "server/log.h"

namespace orva {

std::optional<std::string> pDataPath;
uint16_t uiDriverDef = 0;
bool bFileFunc = false;
bool bAnyExt = false;
bool bPass4L = false;
bool bPass4M = false;
bool bPass4D = false;
std::optional<std::string> pAccPath;
bool bCryptTraf = false;
bool bShareTables = false;
bool bNoSaveWA = false;
uint32_t ulVarsMax = 10000;
uint16_t uiVarLenMax = 10000;
uint16_t uiCacheRecords = 10;
int32_t uiInitTablesMax = 5000;
int32_t uiInitUsersMax = 500;
int iDebugMode = 0;
bool bOptimize = false;
uint16_t uiAutOrder = 0;
uint16_t uiMemoType = 0;
bool bForceOpt = false;
std::optional<std::string> pTrigger;
std::optional<std::string> pPendTrigger;
bool bSetTrigger = false;
int uiUDF = 1;
std::string szCryptKey;
std::vector<DatabaseEntry> s_pDB;

void resetAppOptions() {
  pDataPath.reset();
  uiDriverDef = 0;
  bFileFunc = bAnyExt = bPass4L = bPass4M = bPass4D = false;
  pAccPath.reset();
  bCryptTraf = bShareTables = bNoSaveWA = false;
  ulVarsMax = 10000;
  uiVarLenMax = 10000;
  uiCacheRecords = 10;
  uiInitTablesMax = 5000;
  uiInitUsersMax = 500;
  iDebugMode = 0;
  bOptimize = false;
  uiAutOrder = 0;
  uiMemoType = 0;
  bForceOpt = false;
  pTrigger.reset();
  pPendTrigger.reset();
  bSetTrigger = false;
  uiUDF = 1;
  szCryptKey.clear();
  s_pDB.clear();
}

void ORVA_SETAPPOPTIONS(const AppOptionValues& v) {
  if (v.dataPath) pDataPath = *v.dataPath;
  uiDriverDef = v.driverDef;
  bFileFunc = v.fileFunc;
  bAnyExt = v.anyExt;
  bPass4L = v.pass4L;
  bPass4M = v.pass4M;
  bPass4D = v.pass4D;
  if (v.accName) pAccPath = szDirBase + *v.accName;
  bCryptTraf = v.cryptTraf;
  bShareTables = v.shareTables;
  bNoSaveWA = v.noSaveWA;
  // Values keep the widths of their globals: 16-bit ones keep their low 16 bits.
  if (v.varsMax) ulVarsMax = static_cast<uint32_t>(*v.varsMax);
  if (v.varLenMax) uiVarLenMax = static_cast<uint16_t>(*v.varLenMax);
  if (v.cacheRecords) uiCacheRecords = static_cast<uint16_t>(*v.cacheRecords);
  if (v.tablesMax) uiInitTablesMax = static_cast<int32_t>(*v.tablesMax);
  if (v.usersMax) uiInitUsersMax = static_cast<int32_t>(*v.usersMax);
  if (v.debug) iDebugMode = static_cast<int>(*v.debug);
  if (v.optimize) bOptimize = *v.optimize;
  if (v.autOrder) uiAutOrder = static_cast<uint16_t>(*v.autOrder);
  if (v.memoType) uiMemoType = static_cast<uint16_t>(*v.memoType);
  if (v.forceOpt) bForceOpt = *v.forceOpt;
  if (v.trigger) pTrigger = *v.trigger;
  if (v.pendTrigger) pPendTrigger = *v.pendTrigger;
  if (v.setTrigger) bSetTrigger = *v.setTrigger;
  if (v.udf) uiUDF = static_cast<int>(*v.udf);
}

AppOption ORVA_GETAPPOPTIONS(int n) {
  switch (n) {
    case 1: return pDataPath.value_or(std::string());
    case 2: return int64_t{uiDriverDef};
    case 3: return bFileFunc;
    case 4: return bAnyExt;
    case 5: return bPass4L;
    case 6: return bPass4M;
    case 7: return bPass4D;
    case 8: return pAccPath ? AppOption(*pAccPath) : AppOption();
    case 9: return bCryptTraf;
    case 10: return bShareTables;
    case 11: return bNoSaveWA;
    case 18: return bOptimize;
    case 19: return int64_t{uiAutOrder};
    case 20: return int64_t{uiMemoType};
    case 21: return bForceOpt;
    case 25: return int64_t{uiUDF};
    default: return {};
  }
}

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

void ORVA_ADDDATABASE(const std::string& path, uint16_t driver) {
  s_pDB.push_back({lower(path), driver});
}

uint16_t orva_getDriver(const std::string& tablePath) {
  std::string path = lower(tablePath);
  std::replace(path.begin(), path.end(), '\\', '/');
  for (const DatabaseEntry& e : s_pDB) {
    if (path.compare(0, e.szPath.size(), e.szPath) == 0) return e.uiDriver;
  }
  return uiDriverDef;
}

const char* orva_Driver(unsigned driver) { return driver == 1 ? "DBFNTX" : "DBFCDX"; }

}  // namespace orva
