// The server's option globals, set once from the configuration before any connection exists
// and read-only afterwards (so readers need no lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orva {

extern std::optional<std::string> pDataPath;      // 1  DATAPATH
extern uint16_t uiDriverDef;                      // 2  DEFAULT_DRIVER: 0 DBFCDX, 1 DBFNTX
extern bool bFileFunc;                            // 3  ENABLEFILEFUNC
extern bool bAnyExt;                              // 4  ENABLEANYEXT
extern bool bPass4L;                              // 5  PASS_FOR_LOGIN
extern bool bPass4M;                              // 6  PASS_FOR_MANAGE
extern bool bPass4D;                              // 7  PASS_FOR_DATA
extern std::optional<std::string> pAccPath;       // 8  log directory + PASS_FILE
extern bool bCryptTraf;                           // 9  CRYPT_TRAFFIC
extern bool bShareTables;                         // 10 SHARE_TABLES
extern bool bNoSaveWA;                            // 11 NO_SAVE_WA
extern uint32_t ulVarsMax;                        // 12 MAX_VARS_NUMBER
extern uint16_t uiVarLenMax;                      // 13 MAX_VAR_SIZE
extern uint16_t uiCacheRecords;                   // 14 CACHE_RECORDS
extern int32_t uiInitTablesMax;                   // 15 TABLES_MAX
extern int32_t uiInitUsersMax;                    // 16 USERS_MAX
extern int iDebugMode;                            // 17 DEBUG
extern bool bOptimize;                            // 18 OPTIMIZE
extern uint16_t uiAutOrder;                       // 19 AUTORDER
extern uint16_t uiMemoType;                       // 20 MEMO_TYPE: 0 none, 1 DBT, 2 FPT, 3 SMT
extern bool bForceOpt;                            // 21 FORCEOPT
extern std::optional<std::string> pTrigger;       // 22 TRIGGER
extern std::optional<std::string> pPendTrigger;   // 23 PENDINGTRIGGER
extern bool bSetTrigger;                          // 24 ENABLESETTRIGGER
extern int uiUDF;                                 // 25 ENABLEUDF: 0 to 2

// The shared cipher key (CRYPT_KEY, or the first line of CRYPT_KEY_FILE); empty when unset.
// Never logged.
extern std::string szCryptKey;

// One [DATABASE] section: a directory prefix (lower-cased, native separators, beginning and
// ending with "/") and the driver of the tables below it.
struct DatabaseEntry {
  std::string szPath;
  uint16_t uiDriver = 0;
};
extern std::vector<DatabaseEntry> s_pDB;

// The 25 values handed to ORVA_SETAPPOPTIONS; an empty optional is "not given".
struct AppOptionValues {
  std::optional<std::string> dataPath;
  uint16_t driverDef = 0;
  bool fileFunc = false, anyExt = false, pass4L = false, pass4M = false, pass4D = false;
  std::optional<std::string> accName;
  bool cryptTraf = false, shareTables = false, noSaveWA = false;
  std::optional<int64_t> varsMax, varLenMax, cacheRecords, tablesMax, usersMax, debug;
  std::optional<bool> optimize;
  std::optional<int64_t> autOrder, memoType;
  std::optional<bool> forceOpt;
  std::optional<std::string> trigger, pendTrigger;
  std::optional<bool> setTrigger;
  std::optional<int64_t> udf;
};

void ORVA_SETAPPOPTIONS(const AppOptionValues& v);

// The value of option N: nothing, a flag, a number or a text.
using AppOption = std::variant<std::monostate, bool, int64_t, std::string>;
AppOption ORVA_GETAPPOPTIONS(int n);

// Appends a [DATABASE] entry (the path is stored lower-cased).
void ORVA_ADDDATABASE(const std::string& path, uint16_t driver);

// Driver number of a table path: the first [DATABASE] prefix that matches, else the default.
uint16_t orva_getDriver(const std::string& tablePath);

// "DBFNTX" for 1, "DBFCDX" for anything else.
const char* orva_Driver(unsigned driver);

// Resets every option to its initial value (start of a configuration read; tests).
void resetAppOptions();

}  // namespace orva
