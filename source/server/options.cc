/*
 * Holds the one options object, the cipher key and the list of directory prefixes that choose a
 * table's driver. Readers use references bound to the object's members, so its values change by
 * assignment.
 */
#include "server/options.h"

#include <algorithm>
#include <cctype>

namespace orva {

ServerOptions serverOptions;
std::string szCryptKey;
std::vector<DatabaseEntry> s_pDB;

void resetAppOptions() {
  serverOptions = ServerOptions{};
  szCryptKey.clear();
  s_pDB.clear();
}

void ORVA_SETAPPOPTIONS(const ServerOptions& options) { serverOptions = options; }

// Numbers without a case give the empty variant, as does 8 when unset, whereas an unset 1 gives an
// empty string.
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

// Entries are tried in the order added, so "/data/" listed before "/data/old/" also takes the
// tables of the latter. Case and backslashes are evened out first, to match the stored form.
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
