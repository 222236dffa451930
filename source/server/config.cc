#include "server/config.h"

#include <cctype>
#include <cmath>
#include <fstream>

#include "server/log.h"
#include "server/options.h"
#include "server/paths.h"
#include "server/stores.h"
#include "xbase/settings.h"

namespace orva {

double xbaseVal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) v = v * 10 + (text[i++] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, scale /= 10) {
      v += (text[i] - '0') * scale;
    }
  }
  return negative ? -v : v;
}

namespace {

int64_t number(const std::string& text) {
  const double v = xbaseVal(text);
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
  return static_cast<int64_t>(v);
}

bool flag(const std::string& text) { return text == "1"; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string nativeDir(std::string path) {
  orva_NativeSep(path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The key file holds the key on its first line; a relative name is looked for in the program
// directory.
std::string readKeyFile(std::string name, const std::string& programDir) {
  orva_NativeSep(name);
  if (!name.empty() && name[0] != '/') name = programDir + name;
  std::ifstream in(name, std::ios::binary);
  std::string key;
  std::getline(in, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == '\n')) key.pop_back();
  return key;
}

// The further values that only live while the configuration is applied.
struct Further {
  std::optional<int64_t> varsMax, varLenMax, tablesMax, usersMax, autOrder, memoType;
  int64_t cacheRecords = 10;
  int64_t debug = 0;
  bool optimize = false, forceOpt = false, setTrigger = false;
  int64_t udf = 1;
};

}  // namespace

HApp HApp::fromSections(const std::vector<IniSection>& sections, const std::string& programDir) {
  HApp app;
  Further f;
  for (const IniSection& section : sections) {
    if (section.name == "MAIN") {
      for (const auto& [key, value] : section.entries) {
        if (key == "PORT") {
          if (const int64_t p = number(value); p >= 2000 && p <= 65535) app.nPort = static_cast<int>(p);
        } else if (key == "IP") {
          app.ip = value;
        } else if (key == "TIMEOUT") {
          app.nTimeOut = static_cast<int>(number(value));
        } else if (key == "DATAPATH") {
          app.DataPath = nativeDir(value);
        } else if (key == "LOGPATH") {
          std::string dir = value;
          orva_NativeSep(dir);
          if (!dir.empty()) {
            if (dir.back() != '/') dir += '/';
            ORVA_SETDIRBASE(dir);
          }
          app.LogFile = dir;
        } else if (key == "LOWER_PATH") {
          app.lLower = flag(value);
        } else if (key == "ENABLEFILEFUNC") {
          app.lFileFunc = flag(value);
        } else if (key == "ENABLEANYEXT") {
          app.lAnyExt = flag(value);
        } else if (key == "ENABLEUDF") {
          if (const int64_t n = number(value); n >= 0 && n <= 2) f.udf = n;
        } else if (key == "SHARE_TABLES") {
          app.lShare = flag(value);
        } else if (key == "NO_SAVE_WA") {
          app.lNoSaveWA = flag(value);
        } else if (key == "DEFAULT_DRIVER") {
          app.nDriver = lower(value) == "ntx" ? 1 : 0;
        } else if (key == "PASS_FOR_LOGIN") {
          app.lPass4L = flag(value);
        } else if (key == "PASS_FOR_MANAGE") {
          app.lPass4M = flag(value);
        } else if (key == "PASS_FOR_DATA") {
          app.lPass4D = flag(value);
        } else if (key == "PASS_FILE") {
          app.cPassName = value;
        } else if (key == "CRYPT_TRAFFIC") {
          app.lCryptTraffic = flag(value);
        } else if (key == "CRYPT_KEY") {
          szCryptKey = value;
        } else if (key == "CRYPT_KEY_FILE") {
          szCryptKey = readKeyFile(value, programDir);
        } else if (key == "MAX_VARS_NUMBER") {
          f.varsMax = number(value);
        } else if (key == "MAX_VAR_SIZE") {
          f.varLenMax = number(value);
        } else if (key == "CACHE_RECORDS") {
          const int64_t n = number(value);
          f.cacheRecords = n >= 1 ? n : 10;
        } else if (key == "TABLES_MAX") {
          const int64_t n = number(value);
          f.tablesMax = (n >= 101 && n <= 200000) ? std::optional<int64_t>(n) : std::nullopt;
        } else if (key == "USERS_MAX") {
          const int64_t n = number(value);
          f.usersMax = (n >= 11 && n <= 100000) ? std::optional<int64_t>(n) : std::nullopt;
        } else if (key == "DEBUG") {
          const int64_t n = number(value);
          f.debug = n >= 1 ? n : 0;
        } else if (key == "OPTIMIZE") {
          f.optimize = flag(value);
        } else if (key == "AUTORDER") {
          f.autOrder = number(value);
        } else if (key == "MEMO_TYPE") {
          const std::string v = lower(value);
          if (v.rfind("dbt", 0) == 0) f.memoType = 1;
          else if (v.rfind("fpt", 0) == 0) f.memoType = 2;
          else if (v.rfind("smt", 0) == 0) f.memoType = 3;
        } else if (key == "FORCEOPT") {
          f.forceOpt = flag(value);
        } else if (key == "ENABLESETTRIGGER") {
          f.setTrigger = flag(value);
        } else if (key == "TRIGGER") {
          app.cTrigger = value;
        } else if (key == "PENDINGTRIGGER") {
          app.cPendingTrigger = value;
        }
      }
    } else if (section.name == "DATABASE") {
      std::optional<std::string> path;
      std::optional<uint16_t> driver;
      for (const auto& [key, value] : section.entries) {
        if (key == "DATAPATH") {
          path = nativeDir(value);
        } else if (key == "DRIVER") {
          const std::string v = lower(value);
          driver = v == "cdx" ? std::optional<uint16_t>(0)
                 : v == "ntx" ? std::optional<uint16_t>(1)
                              : std::nullopt;
        }
      }
      if (path) {
        std::string p = *path;
        if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
        if (p.back() != '/') p += '/';
        // Without DRIVER the section takes the default driver as read so far.
        ORVA_ADDDATABASE(p, driver.value_or(static_cast<uint16_t>(app.nDriver)));
      }
    }
  }
  if (app.lLower) {
    xbase::threadSettings().fileCaseLower = true;
    xbase::threadSettings().dirCaseLower = true;
  }
  if (app.lNoSaveWA) app.lShare = true;

  AppOptionValues v;
  if (!app.DataPath.empty()) v.dataPath = app.DataPath;
  v.driverDef = static_cast<uint16_t>(app.nDriver);
  v.fileFunc = app.lFileFunc;
  v.anyExt = app.lAnyExt;
  v.pass4L = app.lPass4L;
  v.pass4M = app.lPass4M;
  v.pass4D = app.lPass4D;
  v.accName = app.cPassName;
  v.cryptTraf = app.lCryptTraffic;
  v.shareTables = app.lShare;
  v.noSaveWA = app.lNoSaveWA;
  v.varsMax = f.varsMax;
  v.varLenMax = f.varLenMax;
  v.cacheRecords = f.cacheRecords;
  v.tablesMax = f.tablesMax;
  v.usersMax = f.usersMax;
  v.debug = f.debug;
  v.optimize = f.optimize;
  v.autOrder = f.autOrder;
  v.memoType = f.memoType;
  v.forceOpt = f.forceOpt;
  v.trigger = app.cTrigger;
  v.pendTrigger = app.cPendingTrigger;
  v.setTrigger = f.setTrigger;
  v.udf = f.udf;
  ORVA_SETAPPOPTIONS(v);
  if (v.accName) orva_acc_open(*pAccPath);
  return app;
}

HApp HApp::New(const std::string& programDir) {
  const auto sections = RDINI(programDir + "orvadb.ini");
  return fromSections(sections.value_or(std::vector<IniSection>{}), programDir);
}

}  // namespace orva
