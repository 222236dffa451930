// The registry's and the table commands' functions for the start-up module and server-side
// code, registered by name in the runtime's one function registry.
#include <string>

#include "rdd/work_area.h"
#include "server/command/copy.h"
#include "server/command/index.h"
#include "server/command/lock.h"
#include "server/command/memo.h"
#include "server/command/open.h"
#include "server/command/record_text.h"
#include "server/command/table.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/area_env_functions.h"
#include "server/registry/areas.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/function_registry.h"

namespace orva {

namespace {

using xbase::Args;
using xbase::CallContext;
using xbase::Value;

// A missing or non-numeric argument gives the fallback. Index arguments use -1 for it, so that a
// forgotten argument is not taken for connection or table 0.
int64_t num(const CallContext& c, size_t i, int64_t fallback = 0) {
  return c.arg(i).isNumeric() ? c.arg(i).asInteger() : fallback;
}

// Returns a copy, empty for a non-string, so callers can hold it in a local and pass on its
// c_str() for the length of a call.
std::string str(const CallContext& c, size_t i) {
  return c.arg(i).isString() ? std::string(c.arg(i).str()) : std::string();
}

bool flag(const CallContext& c, size_t i, bool fallback) {
  return c.arg(i).isLogical() ? c.arg(i).asLogical() : fallback;
}

// The connection at an index inside the connection table, or null.
UserRecord* connection(int64_t i) {
  // The range is tested on the 64-bit value, before the cast could turn a negative index into a
  // huge one.
  if (i < 0 || i >= uiUsersAlloc) return nullptr;
  UserRecord* u = s_users.at(static_cast<size_t>(i));
  return u != nullptr && u->bInUse ? u : nullptr;
}

}  // namespace

// Binds each runtime name to a small adapter that turns loosely typed arguments into C++ ones,
// fills in defaults and wraps the result as a Value. Running it once also registers the index,
// area environment and lock functions.
void registerTableFunctions() {
  auto& r = xbase::FunctionRegistry::global();
  r.add("HS_OPENTABLE", [](CallContext& c, Args) {
    // A local object, so it lives until the returned Value has been built; the adapters below that
    // declare one work the same way.
    OpenLock lock;
    return Value::string(HS_OPENTABLE(static_cast<int>(num(c, 0, -1)), c.arg(1).isString() ? c.arg(1).str() : ""));
  });
  r.add("HS_CREATETABLE", [](CallContext& c, Args) {
    OpenLock lock;
    return Value::string(HS_CREATETABLE(static_cast<int>(num(c, 0, -1)), c.arg(1).isString() ? c.arg(1).str() : ""));
  });
  r.add("ORVA_USE", [](CallContext& c, Args) {
    OpenLock lock;
    // When left out, the fourth argument counts as true and the fifth as false; ORVAUSEAREA uses
    // the same defaults.
    return Value::string(ORVA_USE(static_cast<int>(num(c, 0, -1)), str(c, 1), str(c, 2), flag(c, 3, true),
                                  flag(c, 4, false), str(c, 5)));
  });
  r.add("ORVAUSEAREA", [](CallContext& c, Args) {
    OpenLock lock;
    return Value::integer(ORVAUSEAREA(static_cast<int>(num(c, 0, -1)), str(c, 1), str(c, 2), flag(c, 3, true),
                                      flag(c, 4, false), str(c, 5)));
  });
  r.add("ORVACLOSEAREA", [](CallContext& c, Args) {
    OpenLock lock;
    // Tests for a numeric argument itself instead of using a fallback index.
    UserRecord* u = c.arg(0).isNumeric() ? connection(c.arg(0).asInteger()) : nullptr;
    if (u != nullptr && u->pCurArea != nullptr) {
      // orva_CloseT takes its area as request text, so the current area's ID is written out in
      // that form: area 7 becomes "7;" followed by CR LF. With no current area nothing is closed,
      // and the result is an empty Value either way.
      const std::string text = std::to_string(u->ulCurAreaId) + ";\r\n";
      orva_CloseT(u, text.c_str());
    }
    return Value();
  });
  r.add("ORVAMEMOINFO", [](CallContext&, Args) { return Value::string(ORVAMEMOINFO()); });
  r.add("ORVA_REC", [](CallContext& c, Args) { return Value::string(ORVA_REC(static_cast<int>(num(c, 0, -1)))); });
  r.add("ORVA_DBEVAL", [](CallContext& c, Args) {
    UserRecord* u = c.arg(0).isNumeric() ? connection(c.arg(0).asInteger()) : nullptr;
    // Evaluates on the runtime's current work area, not on the connection's pCurArea; the caller
    // must have selected the right one.
    rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
    if (u == nullptr || wa == nullptr) return Value();
    const std::string reply = orvadbEval(*u, wa);
    // An empty reply becomes an empty Value, not an empty string, just as for a missing connection
    // or work area.
    return reply.empty() ? Value() : Value::string(reply);
  });
  r.add("ORVA_MAKEALIAS", [](CallContext& c, Args) {
    return Value::string(orva_MakeAlias(static_cast<uint32_t>(num(c, 0))));
  });
  r.add("ORVA_CREATEAREAID", [](CallContext&, Args) { return Value::integer(orva_CreateAreaID()); });
  r.add("ORVA_DELAREAID", [](CallContext& c, Args) {
    orva_DelAreaID(static_cast<uint32_t>(num(c, 0)));
    return Value();
  });
  // The area ID of the found table comes back through ORVA_FINDTABLEID: the registry's
  // functions take their arguments by value.
  r.add("ORVA_FINDTABLE", [](CallContext& c, Args) {
    const std::string name = str(c, 0);
    // An empty name is logged and answered with -1 without a search.
    if (name.empty()) {
      orva_wUsLog(nullptr, "ERROR! ORVA_FINDTABLE!\r\n", 0);
      return Value::integer(-1);
    }
    OpenLock lock;
    uint32_t id = 0;
    return Value::integer(orva_FindTable(name.data(), name.size(), &id));
  });
  r.add("ORVA_FINDTABLEID", [](CallContext& c, Args) {
    const std::string name = str(c, 0);
    OpenLock lock;
    // Starts at 0, so an empty name returns 0, a value ORVA_SELECTAREA refuses as an area ID.
    uint32_t id = 0;
    // Repeats the search for the ID alone and drops the index. As this is a separate call from
    // ORVA_FINDTABLE, the two answers belong together only if the table list has not changed in
    // between.
    if (!name.empty()) orva_FindTable(name.data(), name.size(), &id);
    return Value::integer(id);
  });
  r.add("ORVA_INITTABLE", [](CallContext& c, Args) {
    OpenLock lock;
    const std::string name = str(c, 1);
    return Value::integer(orva_InitTable(static_cast<uint32_t>(num(c, 0)), name.c_str(),
                                         static_cast<uint16_t>(num(c, 2)), flag(c, 3, false)));
  });
  r.add("ORVA_INITAREA", [](CallContext& c, Args) {
    OpenLock lock;
    const std::string alias = str(c, 3);
    // Both index arguments fall back to -1, while the ID falls back to 0.
    return Value::integer(orva_InitArea(static_cast<int>(num(c, 0, -1)), static_cast<int>(num(c, 1, -1)),
                                        static_cast<uint32_t>(num(c, 2)), alias.c_str(), flag(c, 4, false)));
  });
  r.add("ORVA_SELECTAREA", [](CallContext& c, Args) {
    UserRecord* u = connection(num(c, 0, -1));
    const uint32_t id = static_cast<uint32_t>(num(c, 1));
    // 0 is also what num gives for a missing ID, so one test covers both cases.
    if (u == nullptr || id == 0) {
      orva_wUsLog(nullptr, "ERROR! ORVA_SELECTAREA!\r\n", 0);
      return Value::logical(false);
    }
    return Value::logical(orva_SelectArea(*u, id) != nullptr);
  });
  r.add("ORVA_SETSHARED", [](CallContext& c, Args) {
    const int64_t i = num(c, 0, -1);
    OpenLock lock;
    // The range must be tested before s_tables is indexed; an entry without a tableName is a free
    // one. This runs under the OpenLock taken above, as does the change below.
    if (i < 0 || i >= uiTablesAlloc || !s_tables[static_cast<size_t>(i)].tableName) {
      orva_wUsLog(nullptr, "ERROR! ORVA_SETSHARED!\r\n", 0);
      return Value::logical(false);
    }
    TableRecord& t = s_tables[static_cast<size_t>(i)];
    const bool old = t.shared;
    // Without a logical second argument this is a pure query. The old value is returned in both
    // cases, so a false may also stand for the error above, which only the log tells apart.
    if (c.arg(1).isLogical()) t.shared = c.arg(1).asLogical();
    return Value::logical(old);
  });
  r.add("ORVA_TABLENAME", [](CallContext& c, Args) {
    UserRecord* u = connection(num(c, 0, -1));
    // Tested from the outside in, as each pointer is reached through the one before. A table
    // without a name also gives an empty string, but without a log line.
    if (u == nullptr || u->pCurArea == nullptr || u->pCurArea->table == nullptr) {
      orva_wUsLog(nullptr, "ERROR! ORVA_TABLENAME!\r\n", 0);
      return Value::string("");
    }
    return Value::string(u->pCurArea->table->tableName.value_or(""));
  });
  r.add("ORVA_ALIAS", [](CallContext& c, Args) {
    // Wrong argument types and unknown connections give an empty string with no log entry, unlike
    // ORVA_TABLENAME.
    if (!c.arg(0).isNumeric() || !c.arg(1).isString()) return Value::string("");
    UserRecord* u = connection(c.arg(0).asInteger());
    if (u == nullptr) return Value::string("");
    return Value::string(orva_RealAlias(u, str(c, 1).c_str()));
  });
  r.add("ORVA_AREAID", [](CallContext& c, Args) {
    if (!c.arg(0).isNumeric()) return Value::integer(-1);
    UserRecord* u = connection(c.arg(0).asInteger());
    // -1 stands for no current area, so it cannot be confused with an ID of 0.
    if (u == nullptr || u->pCurArea == nullptr) return Value::integer(-1);
    return Value::integer(u->ulCurAreaId);
  });
  registerIndexFunctions();
  registerAreaEnvFunctions();
  registerLockFunctions();
}

}  // namespace orva
