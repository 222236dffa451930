/*
 * Opens and creates tables for clients and for server-side code, and returns the complete reply as
 * text. An open first looks in the table registry and, if it may, joins the client to the work
 * area already there; otherwise it opens the file. A new table passes through fixed steps: area
 * ID, file, table slot, handing over the work area, and the client's own area; a failure before
 * the last step releases what was taken. ORVA_USE writes the same request text a client would
 * send, and ORVAUSEAREA reads the area ID back out of the framed reply.
 */
#include "server/command/open.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/wire_codec.h"
#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "server/command/index.h"
#include "server/command/memo.h"
#include "server/command/record_text.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/command/set.h"
#include "server/error_module.h"
#include "server/log.h"
#include "server/options.h"
#include "server/paths.h"
#include "server/registry/areas.h"
#include "server/registry/order_access.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/date.h"
#include "xbase/settings.h"

namespace orva {

namespace {

// Clients that pass the version check with this number get the last update date in the open reply;
// for others the field is left out, not sent empty.
constexpr uint16_t kLastUpdateVersion = 208;

rdd::Driver rddDriver(uint16_t driver) { return driver == 1 ? rdd::Driver::Ntx : rdd::Driver::Cdx; }

// The framed reply: k, the body's length in k bytes, the body.
std::string framed(const std::string& body) {
  // The first byte tells how many length bytes follow, so a reader finds the body at offset k + 1,
  // as ORVAUSEAREA does.
  const std::string len = n2bString(static_cast<uint32_t>(body.size()));
  std::string out(1, static_cast<char>(len.size()));
  out += len;
  out += body;
  return out;
}

// A last dot followed by a separator belongs to a directory: "data.1/cust" has no extension,
// "cust.dbf" has one.
bool hasExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.find_first_of("\\/", dot) == std::string::npos;
}

// A name that would leave the data directory fails like a file that cannot be opened.
xbase::RuntimeError pathError(int gen, int sub, const char* operation, const std::string& name) {
  xbase::RuntimeError e(gen, sub, operation);
  e.subsystem = "DBFNTX";
  e.filename = name;
  return e;
}

// Fields of DBSTRUCT() and the rest of the open reply after the memo information.
std::string structureText(rdd::WorkArea& wa) {
  std::string out = std::to_string(wa.fieldCount()) + ";";
  // Fields are numbered from 1. A character field NAME of length 20 gives "NAME;C;20;0;".
  for (int i = 1; i <= wa.fieldCount(); ++i) {
    const rdd::FieldInfo f = wa.fieldInfo(i);
    out += f.name + ";" + std::string(1, f.type) + ";" + std::to_string(f.len) + ";" + std::to_string(f.dec) + ";";
  }
  return out;
}

std::string lastUpdateText(rdd::WorkArea& wa) {
  const xbase::Value d = wa.info(rdd::DBI_LASTUPDATE);
  return xbase::dtos(d.julian()) + ";";
}

// Null for an index outside the allocated slots and for a slot not in use; both request functions
// turn that into szErr2.
UserRecord* userAt(int index) {
  if (index < 0 || index >= uiUsersAlloc) return nullptr;
  UserRecord* u = s_users.at(static_cast<size_t>(index));
  return u != nullptr && u->bInUse ? u : nullptr;
}

std::string openBody(UserRecord& user, rdd::WorkArea& wa, uint32_t areaId, uint16_t driver) {
  std::string body = "+" + std::to_string(areaId) + ";" + (driver == 1 ? "1;" : "0;");
  // Takes no argument and reads the thread's current work area, so `wa` must be the current one
  // before this function is called; otherwise the reply would mix two tables.
  body += ORVAMEMOINFO();
  if (orva_CheckClientVer(user, kLastUpdateVersion)) body += lastUpdateText(wa);
  body += structureText(wa);
  body += orva_IndexesInfo(&user, nullptr);
  const std::string rec = ORVA_REC(user.iUserIndex);
  // An empty body is a clear sign of failure, because a good one starts with "+"; the callers
  // answer szErr4.
  if (rec.empty()) return {};
  body += rec;
  return body;
}

}  // namespace

std::string orva_TableRegistryName(std::string name) {
  // One spelling per table lets the registry find it again: "/data/cust" and "\data\cust.dbf" both
  // become "\data\cust.dbf". Letter case is left as it is.
  std::replace(name.begin(), name.end(), '/', '\\');
  if (!hasExtension(name)) name += ".dbf";
  return name;
}

std::string HS_OPENTABLE(int userIndex, std::string_view params) {
  UserRecord* user = userAt(userIndex);
  if (user == nullptr) return szErr2;
  // Positions count from 1, and an end of 0 means that no ";" was found. In "a;b;TF;cp;" the ends
  // are 2, 4 and 7, and each next item starts one further.
  long end1 = 0, end2 = 0, end3 = 0;
  std::string file = GETCMDITEM(params, 1, &end1);
  if (file.empty() || end1 == 0) return szErr2;
  const std::string alias = GETCMDITEM(params, end1 + 1, &end2);
  if (end2 == 0) return szErr2;
  const std::string mode = GETCMDITEM(params, end2 + 1, &end3);
  if (end3 == 0) return szErr2;
  // The mode is two letters, shared and then read-only; a missing letter counts as false.
  const bool shared = mode.size() > 0 && mode[0] == 'T';
  const bool readOnly = mode.size() > 1 && mode[1] == 'T';
  const std::string codepage = GETCMDITEM(params, end3 + 1);

  const std::string name = orva_TableRegistryName(file);
  const uint16_t driver = orva_getDriver(name);
  uint32_t areaId = 0;
  // With bNoSaveWA the registry is not searched, so each open gets a work area of its own.
  const int found = bNoSaveWA ? -1 : orva_FindTable(name.data(), name.size(), &areaId);
  if (found >= 0) {
    TableRecord& t = s_tables[static_cast<size_t>(found)];
    // Joining needs both sides to be shared: the table as it was registered and this request.
    if (!t.shared || !shared) return std::string("-004:21-1023-0-0\t") + name;
    if (orva_InitArea(userIndex, found, areaId, alias.c_str(), true) < 0) return szErr4;
    rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
    if (wa == nullptr) return szErr4;
    try {
      // The shared work area starts where a new client expects it: the SET AUTORDER order in
      // focus (0: natural order), at the top.
      if (rdd::OrderSet* set = orva_OrderSet(wa, false)) {
        // A negative setting counts as 0. A setting above the number of orders, say 3 with only 2
        // orders, leaves the focus where it is.
        const size_t autorder = static_cast<size_t>(std::max(0, xbase::threadSettings().autorder));
        if (set->count() >= autorder) set->setFocus(static_cast<int>(autorder));
      }
      wa->goTop();
    } catch (xbase::RuntimeError& e) {
      return ERRORSTR("-004:", e, name);
    } catch (const rdd::DbError& e) {
      // The storage layer's own error type is converted first, so the client gets one error format
      // from both handlers.
      xbase::RuntimeError r = rdd::toRuntimeError(e, orva_Driver(t.driver), "DBGOTOP");
      return ERRORSTR("-004:", r, name);
    }
    const std::string body = openBody(*user, *wa, areaId, t.driver);
    return body.empty() ? std::string(szErr4) : framed(body);
  }

  areaId = orva_CreateAreaID();
  // The driver's alias comes from the area ID; the client's alias goes only to orva_InitArea, so
  // two clients may use the same one.
  const std::string driverAlias = orva_MakeAlias(areaId);
  std::string full;
  if (!orva_DataPath(name, full) || full.empty()) {
    orva_DelAreaID(areaId);
    xbase::RuntimeError e = pathError(xbase::EG_OPEN, 1001, "DBUSEAREA", name);
    return ERRORSTR("-003:", e, name);
  }
  orva_SetUserEnv(user);
  rdd::TableOpenOptions options;
  options.driver = rddDriver(driver);
  // Without bShareTables the file itself is opened exclusive and writable whatever the client
  // asked. The client's wish for sharing still reaches orva_InitTable, for the check made on later
  // opens.
  options.shared = bShareTables && shared;
  options.readOnly = bShareTables && readOnly;
  options.codepage = codepage;
  options.hardCommit = xbase::threadSettings().hardcommit;
  // Megabytes to bytes, widened before the shift so that it cannot overflow a narrower type: 8
  // becomes 8388608.
  options.cacheBytes = static_cast<size_t>(ulTableCacheMb) << 20;
  options.journal = bJournal;
  std::unique_ptr<rdd::WorkArea> opened;
  std::optional<xbase::RuntimeError> error;
  try {
    opened = rdd::DbfWorkArea::open(full, driverAlias, options);
  } catch (xbase::RuntimeError& e) {
    error = e;
  }
  // With bShareTables the first attempt already carried the read-only wish, so a second one is
  // made only without it. Its outcome replaces the first error.
  if (!opened && !bShareTables && readOnly) {
    // A file that cannot be opened for writing still opens for a read-only request.
    options.shared = shared;
    options.readOnly = readOnly;
    try {
      opened = rdd::DbfWorkArea::open(full, driverAlias, options);
      error.reset();
    } catch (xbase::RuntimeError& e) {
      error = e;
    }
  }
  if (!opened) {
    orva_DelAreaID(areaId);
    // An open error with system code 32 gets "-004:", the prefix also used when joining a
    // registered table is refused; other failures get "-003:".
    const bool sharing = error && error->genCode == xbase::EG_OPEN && error->osCode == 32;
    // Replies name the file as the client did, never where the data directory lies.
    return ERRORSTR(sharing ? "-004:" : "-003:", *error, name);
  }
  const int index = orva_InitTable(areaId, name.c_str(), driver, shared);
  if (index < 0) {
    // Nothing else owns the work area yet, so it is closed here; once a table slot exists,
    // orva_CloseTable does the undoing.
    opened->close();
    orva_DelAreaID(areaId);
    return szErr4;
  }
  // Kept because the move below empties `opened`, while the order layer and the reply still need
  // the work area.
  rdd::WorkArea* wa = opened.get();
  if (!orva_AdoptArea(std::move(opened), &s_tables[static_cast<size_t>(index)])) {
    orva_CloseTable(index);
    return szErr4;
  }
  // Done before the client's area is set up, so that a broken bag can close the table while no
  // client refers to it. The inner handler converts storage errors, and the outer one answers both
  // kinds.
  if (driver == 0 && xbase::threadSettings().autopen) {
    // A DBFCDX table's structural bag opens with it: attaching the order layer opens it.
    try {
      try {
        orva_OrderSet(wa, true);
      } catch (const rdd::DbError& e) {
        throw rdd::toRuntimeError(e, orva_Driver(driver), "DBUSEAREA");
      }
    } catch (xbase::RuntimeError& e) {
      orva_CloseTable(index);
      return ERRORSTR("-003:", e, name);
    }
  }
  if (orva_InitArea(userIndex, index, areaId, alias.c_str(), false) < 0) return szErr4;
  const std::string body = openBody(*user, *wa, areaId, driver);
  return body.empty() ? std::string(szErr4) : framed(body);
}

std::string HS_CREATETABLE(int userIndex, std::string_view params) {
  UserRecord* user = userAt(userIndex);
  if (user == nullptr) return szErr2;
  long end = 0, end2 = 0, end3 = 0;
  const std::string file = GETCMDITEM(params, 1, &end);
  if (file.empty() || end == 0) return szErr2;
  const std::string alias = GETCMDITEM(params, end + 1, &end2);
  if (end2 == 0) return szErr2;
  const long count = std::strtol(GETCMDITEM(params, end2 + 1, &end3).c_str(), nullptr, 10);
  // Text that is not a number reads as 0 and is refused here too.
  if (count <= 0) return szErr3;
  // Without bAnyExt, "CUST.DBF" passes and "cust.dat" gets szErr4. A name without extension also
  // passes, as ".dbf" is added later.
  if (!bAnyExt && hasExtension(file)) {
    const std::string ext = file.substr(file.rfind('.'));
    std::string lower = ext;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != ".dbf") return szErr4;
  }
  // A table holds at most 65535 fields; descriptions beyond the text read as empty.
  if (count > 65535) return szErr3;
  std::vector<rdd::FieldSpec> fields;
  long pos = end3 + 1;
  for (long i = 0; i < count; ++i) {
    long e = 0;
    rdd::FieldSpec f;
    f.name = GETCMDITEM(params, pos, &e);
    // Once no ";" is found, the position moves just past the text, 41 for 40 characters, and stays
    // there for the remaining fields.
    pos = e ? e + 1 : static_cast<long>(params.size()) + 1;
    f.type = GETCMDITEM(params, pos, &e);
    pos = e ? e + 1 : static_cast<long>(params.size()) + 1;
    f.len = static_cast<uint32_t>(std::strtoul(GETCMDITEM(params, pos, &e).c_str(), nullptr, 10));
    pos = e ? e + 1 : static_cast<long>(params.size()) + 1;
    f.dec = static_cast<uint32_t>(std::strtoul(GETCMDITEM(params, pos, &e).c_str(), nullptr, 10));
    pos = e ? e + 1 : static_cast<long>(params.size()) + 1;
    fields.push_back(std::move(f));
  }

  const std::string name = orva_TableRegistryName(file);
  const uint16_t driver = orva_getDriver(name);
  const uint32_t areaId = orva_CreateAreaID();
  const std::string driverAlias = orva_MakeAlias(areaId);
  std::string full;
  if (!orva_DataPath(name, full) || full.empty()) {
    orva_DelAreaID(areaId);
    xbase::RuntimeError e = pathError(xbase::EG_CREATE, 1004, "DBCREATE", name);
    return ERRORSTR("-011:", e, name);
  }
  orva_SetUserEnv(user);
  rdd::TableCreateOptions options;
  options.driver = rddDriver(driver);
  // Values above 3 fall back to 0 before the cast to the enumeration.
  options.memoKind = static_cast<rdd::MemoKind>(uiMemoType <= 3 ? uiMemoType : 0);
  std::unique_ptr<rdd::WorkArea> created;
  try {
    created = rdd::DbfWorkArea::create(full, driverAlias, fields, options);
  } catch (xbase::RuntimeError& e) {
    orva_DelAreaID(areaId);
    return ERRORSTR("-011:", e, name);
  }
  // Registered as not shared, so while it stays open a second client that finds it in the registry
  // is refused.
  const int index = orva_InitTable(areaId, name.c_str(), driver, false);
  if (index < 0) {
    created->close();
    orva_DelAreaID(areaId);
    return szErr4;
  }
  rdd::WorkArea* wa = created.get();
  if (!orva_AdoptArea(std::move(created), &s_tables[static_cast<size_t>(index)])) {
    orva_CloseTable(index);
    return szErr4;
  }
  if (orva_InitArea(userIndex, index, areaId, alias.c_str(), false) < 0) return szErr4;
  // The order differs from the open reply: the record comes before the memo information, and
  // structure and index parts are not sent.
  std::string body = "+" + std::to_string(areaId) + ";" + (driver == 1 ? "1;" : "0;");
  const std::string rec = ORVA_REC(userIndex);
  if (rec.empty()) return szErr4;
  body += rec;
  body += ORVAMEMOINFO();
  (void)wa;
  return framed(body);
}

std::string ORVA_USE(int userIndex, std::string file, std::string alias, bool shared, bool readOnly,
                     const std::string& codepage) {
  if (file.empty() || (file[0] != '\\' && file[0] != '/')) file.insert(0, "/");
  // Runs after the separator was added, so "cust" without an alias gets the alias "/cust".
  if (alias.empty()) alias = file;
  const std::string params = file + ";" + alias + ";" + (shared ? "T" : "F") + (readOnly ? "T" : "F") + ";" +
                             codepage + ";\r\n";
  return HS_OPENTABLE(userIndex, params);
}

uint32_t ORVAUSEAREA(int userIndex, const std::string& file, const std::string& alias, bool shared, bool readOnly,
                     const std::string& codepage) {
  if (file.empty()) return 0;
  const std::string reply = ORVA_USE(userIndex, file, alias, shared, readOnly, codepage);
  if (reply.empty()) return 0;
  const size_t k = static_cast<unsigned char>(reply[0]);
  // Error replies are plain text starting with "-", which is 45 and thus over 4. In a framed reply
  // with k = 1, "+" is at offset 2 and the digits start at 3.
  if (k > 4 || reply.size() <= k + 1 || reply[k + 1] != '+') return 0;
  return static_cast<uint32_t>(std::strtoul(reply.c_str() + k + 2, nullptr, 10));
}

}  // namespace orva
