// The server's options, set once from the configuration before any connection exists and
// read-only afterwards (so readers need no lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orva {

// The 25 values of ORVA_SETAPPOPTIONS, in the order of its arguments (argument N is also the
// number ORVA_GETAPPOPTIONS takes), with their initial values.
struct ServerOptions {
  std::optional<std::string> pDataPath;      // 1  DATAPATH
  uint16_t uiDriverDef = 0;                  // 2  DEFAULT_DRIVER: 0 DBFCDX, 1 DBFNTX
  bool bFileFunc = false;                    // 3  ENABLEFILEFUNC
  bool bAnyExt = false;                      // 4  ENABLEANYEXT
  bool bPass4L = false;                      // 5  PASS_FOR_LOGIN
  bool bPass4M = false;                      // 6  PASS_FOR_MANAGE
  bool bPass4D = false;                      // 7  PASS_FOR_DATA
  std::optional<std::string> pAccPath;       // 8  log directory + PASS_FILE
  bool bCryptTraf = false;                   // 9  CRYPT_TRAFFIC
  bool bShareTables = false;                 // 10 SHARE_TABLES
  bool bNoSaveWA = false;                    // 11 NO_SAVE_WA
  uint32_t ulVarsMax = 10000;                // 12 MAX_VARS_NUMBER
  uint16_t uiVarLenMax = 10000;              // 13 MAX_VAR_SIZE
  uint16_t uiCacheRecords = 10;              // 14 CACHE_RECORDS
  int32_t uiInitTablesMax = 5000;            // 15 TABLES_MAX
  int32_t uiInitUsersMax = 500;              // 16 USERS_MAX
  int iDebugMode = 0;                        // 17 DEBUG
  bool bOptimize = false;                    // 18 OPTIMIZE
  uint16_t uiAutOrder = 0;                   // 19 AUTORDER
  uint16_t uiMemoType = 0;                   // 20 MEMO_TYPE: 0 none, 1 DBT, 2 FPT, 3 SMT
  bool bForceOpt = false;                    // 21 FORCEOPT
  std::optional<std::string> pTrigger;       // 22 TRIGGER
  std::optional<std::string> pPendTrigger;   // 23 PENDINGTRIGGER
  bool bSetTrigger = false;                  // 24 ENABLESETTRIGGER
  int uiUDF = 1;                             // 25 ENABLEUDF: 0 to 2
  // Not one of the numbered values: TABLE_WAIT, how long a command waits (in a fair queue)
  // for a table that other connections' commands hold before it is answered "-001".
  uint32_t ulTableWaitMs = 3000;
  // LOCK_WAIT: how long a record lock that another connection holds is waited for (in a
  // queue on the record) before "-004"; 0 answers at once.
  uint32_t ulLockWaitMs = 0;
  // TABLE_CACHE_MB: the memory a table opened exclusively and its memo file may each keep in
  // their page caches, taken as pages are read (so the whole file, up to this).
  uint32_t ulTableCacheMb = 128;
  // Not one of the 25: JOURNAL, the rollback journal of the tables the server holds alone.
  bool bJournal = true;
};

// The options in force. The rest of the server reads them by their names below, which name
// the members of this one object.
extern ServerOptions serverOptions;

inline std::optional<std::string>& pDataPath = serverOptions.pDataPath;
inline uint16_t& uiDriverDef = serverOptions.uiDriverDef;
inline bool& bFileFunc = serverOptions.bFileFunc;
inline bool& bAnyExt = serverOptions.bAnyExt;
inline bool& bPass4L = serverOptions.bPass4L;
inline bool& bPass4M = serverOptions.bPass4M;
inline bool& bPass4D = serverOptions.bPass4D;
inline std::optional<std::string>& pAccPath = serverOptions.pAccPath;
inline bool& bCryptTraf = serverOptions.bCryptTraf;
inline bool& bShareTables = serverOptions.bShareTables;
inline bool& bNoSaveWA = serverOptions.bNoSaveWA;
inline uint32_t& ulVarsMax = serverOptions.ulVarsMax;
inline uint16_t& uiVarLenMax = serverOptions.uiVarLenMax;
inline uint16_t& uiCacheRecords = serverOptions.uiCacheRecords;
inline int32_t& uiInitTablesMax = serverOptions.uiInitTablesMax;
inline int32_t& uiInitUsersMax = serverOptions.uiInitUsersMax;
inline int& iDebugMode = serverOptions.iDebugMode;
inline bool& bOptimize = serverOptions.bOptimize;
inline uint16_t& uiAutOrder = serverOptions.uiAutOrder;
inline uint16_t& uiMemoType = serverOptions.uiMemoType;
inline bool& bForceOpt = serverOptions.bForceOpt;
inline std::optional<std::string>& pTrigger = serverOptions.pTrigger;
inline std::optional<std::string>& pPendTrigger = serverOptions.pPendTrigger;
inline bool& bSetTrigger = serverOptions.bSetTrigger;
inline int& uiUDF = serverOptions.uiUDF;
inline uint32_t& ulTableWaitMs = serverOptions.ulTableWaitMs;
inline uint32_t& ulLockWaitMs = serverOptions.ulLockWaitMs;
inline uint32_t& ulTableCacheMb = serverOptions.ulTableCacheMb;
inline bool& bJournal = serverOptions.bJournal;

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

// Puts the 25 options in force.
void ORVA_SETAPPOPTIONS(const ServerOptions& options);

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
