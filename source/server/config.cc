/*
 * Turns the sections of the ini file into an HApp. HApp::New reads the file and hands the sections
 * to fromSections, which starts from a default object and takes them in file order, so later lines
 * act on what earlier ones left. Each MAIN entry is looked up in kMainKeys, whose rule pairs a
 * parser with the member it fills; a parser that yields no value leaves the member alone or resets
 * it. DATABASE sections go through readDatabase, which uses the default driver as it stands at
 * that moment, so their place in the file matters.
 */
#include "server/config.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "server/paths.h"

namespace orva {

// Parsing stops at the first character that does not fit and keeps what was read so far: " -12.5x"
// gives -12.5 and "abc" gives 0. Exponents are not read, and a very long run of digits can grow to
// infinity, which number() catches.
double xbaseVal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) v = v * 10 + (text[i++] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    // The first ++i steps over the point. scale is the weight of the current digit, so "0.25" adds
    // 2 * 0.1 and then 5 * 0.01.
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, scale /= 10) {
      v += (text[i] - '0') * scale;
    }
  }
  return negative ? -v : v;
}

namespace {

int64_t number(const std::string& text) {
  const double v = xbaseVal(text);
  // Casting a double that int64_t cannot hold is undefined, so such values become 0 first. The
  // cast itself cuts toward zero: "2.9" gives 2.
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
  return static_cast<int64_t>(v);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string nativeDir(std::string path) {
  orva_NativeSep(path);
  // "/" itself becomes the empty string here; readDatabase turns that back into "/".
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Parsers: the value a line gives, or none when the line is to change nothing.
std::optional<bool> flag(const std::string& text) { return text == "1"; }
// An empty value is taken too and overwrites the member, unlike with nonEmpty.
std::optional<std::string> text(const std::string& value) { return value; }
std::optional<std::string> nonEmpty(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
}
std::optional<int64_t> anyNumber(const std::string& text) { return number(text); }

// A number outside the range is not clamped but ignored: PORT=80 is below 2000, so nPort keeps
// what it had. Text without digits counts as 0 and passes only where the range includes 0.
template <int64_t kMin, int64_t kMax>
std::optional<int64_t> inRange(const std::string& text) {
  const int64_t n = number(text);
  if (n < kMin || n > kMax) return std::nullopt;
  return n;
}

// A number of at least kMin, else kFallback.
template <int64_t kMin, int64_t kFallback>
std::optional<int64_t> atLeast(const std::string& text) {
  // Unlike inRange, a value that is too small still overwrites the member: CACHE_RECORDS=0 stores
  // 10, even after an earlier good line.
  const int64_t n = number(text);
  return n >= kMin ? n : kFallback;
}

// Every name other than "ntx", in upper or lower case, gives 0. readDatabase uses the same two
// numbers.
std::optional<int64_t> driverName(const std::string& text) { return lower(text) == "ntx" ? 1 : 0; }

// Only the first three letters count, because rfind from position 0 can match nowhere else. An
// unknown type changes nothing.
std::optional<int64_t> memoType(const std::string& text) {
  const std::string v = lower(text);
  if (v.rfind("dbt", 0) == 0) return 1;
  if (v.rfind("fpt", 0) == 0) return 2;
  if (v.rfind("smt", 0) == 0) return 3;
  return std::nullopt;
}

// The outer optional says that the line takes effect, the inner one is the value to store. An
// empty path therefore clears pDataPath instead of being ignored.
std::optional<std::optional<std::string>> dataPath(const std::string& text) {
  const std::string dir = nativeDir(text);
  if (dir.empty()) return std::optional<std::string>();  // the data directory as none
  return std::optional<std::string>(dir);
}

std::optional<std::string> logPath(const std::string& text) {
  std::string dir = text;
  orva_NativeSep(dir);
  if (dir.empty()) return std::nullopt;
  if (dir.back() != '/') dir += '/';
  return dir;
}

using Apply = void (*)(HApp&, const std::string&);

// Stores what `Parse` gives into the member `Field`; a number keeps the width of its member
// (a 16-bit option keeps its low 16 bits). Without a value the line changes nothing, or with
// kReset the member goes back to its initial value.
template <auto Field, auto Parse, bool kReset = false>
void store(HApp& app, const std::string& value) {
  auto& member = app.*Field;
  using Member = std::remove_reference_t<decltype(member)>;
  if (const auto v = Parse(value)) {
    member = static_cast<Member>(*v);
  } else if (kReset) {
    // A temporary HApp supplies the initial value, so defaults are kept in the class alone.
    // TABLES_MAX=50 thus undoes an earlier TABLES_MAX=500.
    member = HApp{}.*Field;
  }
}

// One [MAIN] key: where its value goes and how it is read. Keys not listed are ignored.
struct KeyRule {
  std::string_view key;
  Apply apply;
};

// Keys must match exactly, and fromSections stops at the first match, so a second rule for the
// same key would never run.
const KeyRule kMainKeys[] = {
    {"PORT", store<&HApp::nPort, inRange<2000, 65535>>},
    {"IP", store<&HApp::ip, text>},
    {"STATUS_PORT", store<&HApp::nStatusPort, inRange<0, 65535>>},
    {"STATUS_IP", store<&HApp::statusIp, nonEmpty>},
    {"TIMEOUT", store<&HApp::nTimeOut, anyNumber>},
    {"DATAPATH", store<&HApp::pDataPath, dataPath>},
    {"LOGPATH", store<&HApp::LogFile, logPath>},
    {"LOWER_PATH", store<&HApp::lLower, flag>},
    {"ENABLEFILEFUNC", store<&HApp::bFileFunc, flag>},
    {"ENABLEANYEXT", store<&HApp::bAnyExt, flag>},
    {"ENABLEUDF", store<&HApp::uiUDF, inRange<0, 2>>},
    {"SHARE_TABLES", store<&HApp::bShareTables, flag>},
    {"NO_SAVE_WA", store<&HApp::bNoSaveWA, flag>},
    {"DEFAULT_DRIVER", store<&HApp::uiDriverDef, driverName>},
    {"PASS_FOR_LOGIN", store<&HApp::bPass4L, flag>},
    {"PASS_FOR_MANAGE", store<&HApp::bPass4M, flag>},
    {"PASS_FOR_DATA", store<&HApp::bPass4D, flag>},
    {"PASS_FILE", store<&HApp::cPassName, text>},
    {"CRYPT_TRAFFIC", store<&HApp::bCryptTraf, flag>},
    {"CRYPT_KEY",
     [](HApp& app, const std::string& value) {
       // Setting one key source clears the other, so at most one of the two members holds a value
       // after either line.
       app.cCryptKey = value;
       app.cCryptKeyFile.reset();
     }},
    {"CRYPT_KEY_FILE",
     [](HApp& app, const std::string& value) {
       app.cCryptKeyFile = value;
       app.cCryptKey.reset();
     }},
    {"MAX_VARS_NUMBER", store<&HApp::ulVarsMax, anyNumber>},
    {"MAX_VAR_SIZE", store<&HApp::uiVarLenMax, anyNumber>},
    {"CACHE_RECORDS", store<&HApp::uiCacheRecords, atLeast<1, 10>>},
    {"TABLE_WAIT", store<&HApp::ulTableWaitMs, inRange<1, 600000>>},
    {"LOCK_WAIT", store<&HApp::ulLockWaitMs, inRange<0, 600000>>},
    {"TABLE_CACHE_MB", store<&HApp::ulTableCacheMb, inRange<1, 65536>>},
    {"TABLES_MAX", store<&HApp::uiInitTablesMax, inRange<101, 200000>, true>},
    {"USERS_MAX", store<&HApp::uiInitUsersMax, inRange<11, 100000>, true>},
    {"DEBUG", store<&HApp::iDebugMode, atLeast<1, 0>>},
    {"OPTIMIZE", store<&HApp::bOptimize, flag>},
    {"JOURNAL", store<&HApp::bJournal, flag>},
    {"AUTORDER", store<&HApp::uiAutOrder, anyNumber>},
    {"MEMO_TYPE", store<&HApp::uiMemoType, memoType>},
    {"FORCEOPT", store<&HApp::bForceOpt, flag>},
    {"ENABLESETTRIGGER", store<&HApp::bSetTrigger, flag>},
    {"TRIGGER", store<&HApp::pTrigger, text>},
    {"PENDINGTRIGGER", store<&HApp::pPendTrigger, text>},
};

// One [DATABASE] section: a directory and the driver of the tables below it; without DRIVER
// the section takes the default driver as read so far. A section without DATAPATH is none.
void readDatabase(HApp& app, const IniSection& section) {
  std::optional<std::string> path;
  std::optional<uint16_t> driver;
  for (const auto& [key, value] : section.entries) {
    if (key == "DATAPATH") {
      path = nativeDir(value);
    } else if (key == "DRIVER") {
      const std::string v = lower(value);
      // An unknown name also drops an earlier DRIVER of the same section, and the default driver
      // applies.
      driver = v == "cdx" ? std::optional<uint16_t>(0) : v == "ntx" ? std::optional<uint16_t>(1) : std::nullopt;
    }
  }
  if (!path) return;
  std::string p = *path;
  // Stored paths start and end with "/": "data" becomes "/data/" and an empty path "/". The first
  // step also guarantees that back() has a character to read.
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (p.back() != '/') p += '/';
  app.databases.push_back({p, driver.value_or(app.uiDriverDef)});
}

}  // namespace

HApp HApp::fromSections(const std::vector<IniSection>& sections) {
  HApp app;
  for (const IniSection& section : sections) {
    if (section.name == "MAIN") {
      for (const auto& [key, value] : section.entries) {
        for (const KeyRule& rule : kMainKeys) {
          if (rule.key == key) {
            rule.apply(app, value);
            break;
          }
        }
      }
    } else if (section.name == "DATABASE") {
      readDatabase(app, section);
    }
  }
  // Done after all sections, so that no SHARE_TABLES=0 can undo it, wherever that line stands.
  if (app.bNoSaveWA) app.bShareTables = true;
  return app;
}

HApp HApp::New(const std::string& programDir) {
  // The name is appended directly, so programDir must end with a separator. Without sections from
  // RDINI the result is an HApp with its defaults.
  const auto sections = RDINI(programDir + "orvadb.ini");
  return fromSections(sections.value_or(std::vector<IniSection>{}));
}

}  // namespace orva
