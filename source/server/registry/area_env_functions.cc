/*
 * Registers functions that let server-side code set up and undo an area environment on the
 * thread's current work area. ORVA_SETAREAENV and ORVA_CLEARAREAENV take a connection index and
 * use the scopes and filter stored for its current area, while ORVA_SETENV and ORVA_CLEARENV get
 * theirs as arguments. The setting and clearing calls return nil and do nothing when there is no
 * current work area. Neither clearing call restores the earlier focus or SET DELETED.
 */
#include "server/registry/area_env_functions.h"

#include <string>

#include "rdd/order_set.h"
#include "rdd/work_area.h"
#include "server/command/set.h"
#include "server/registry/area_env.h"
#include "server/registry/index_bags.h"
#include "server/registry/user_record.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/date.h"
#include "xbase/expression.h"
#include "xbase/function_registry.h"

namespace orva {

namespace {

// The client version from which the last-update date is sent.
constexpr uint16_t kLastUpdateVersion = 208;

UserRecord* connectionAt(const xbase::Value& index) {
  // Script code supplies the index, so a non-number, a value outside the table and a slot not in
  // use all end as null instead of reaching s_users.
  if (!index.isNumeric()) return nullptr;
  const int64_t i = index.asInteger();
  if (i < 0 || i >= uiUsersAlloc) return nullptr;
  UserRecord* u = s_users.at(static_cast<size_t>(i));
  return u != nullptr && u->bInUse ? u : nullptr;
}

std::string orderNameOf(const xbase::Value& v) { return v.isString() ? std::string(v.str()) : std::string(); }

}  // namespace

std::string ORVA_LASTUPDATE(int userIndex) {
  UserRecord* user = connectionAt(xbase::Value::integer(userIndex));
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (user == nullptr || wa == nullptr || !orva_CheckClientVer(*user, kLastUpdateVersion)) return {};
  return xbase::dtos(wa->info(rdd::DBI_LASTUPDATE).julian()) + ";";
}

void registerAreaEnvFunctions() {
  using xbase::Args;
  using xbase::CallContext;
  using xbase::Value;
  auto& r = xbase::FunctionRegistry::global();
  r.add("ORVA_SETAREAENV", [](CallContext& c, Args) {
    UserRecord* u = connectionAt(c.arg(0));
    rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
    if (u != nullptr && u->pCurArea != nullptr && wa != nullptr) {
      TagEntry* tag = nullptr;
      // Deleted and force are both true, so the filter is installed even in natural order. The tag
      // found here is not kept; ORVA_CLEARAREAENV looks it up again by name.
      orva_SetAreaEnv(u, u->pCurArea, wa, true, orderNameOf(c.arg(1)).c_str(), &tag, true);
    }
    return Value();
  });
  r.add("ORVA_CLEARAREAENV", [](CallContext& c, Args) {
    UserRecord* u = connectionAt(c.arg(0));
    rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
    if (u != nullptr && u->pCurArea != nullptr && wa != nullptr) {
      TagEntry* tag = nullptr;
      // The name must be the one given to ORVA_SETAREAENV, or that order's scopes stay set. An
      // empty name clears the filter alone.
      const std::string name = lower(orderNameOf(c.arg(1)));
      for (TagEntry& t : u->pCurArea->tags)
        if (!name.empty() && name == t.tagName) tag = &t;
      orva_ClearAreaEnv(wa, tag);
    }
    return Value();
  });
  r.add("ORVA_SETENV", [](CallContext& c, Args) {
    rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
    if (wa == nullptr) return Value();
    const std::string order = orderNameOf(c.arg(2));
    // An empty name keeps the present focus here, whereas orva_SetFocus itself would take "" as
    // natural order.
    if (!order.empty()) orva_SetFocus(wa, order.c_str());
    if (c.arg(3).isString()) {
      const Value block = xbase::makeCodeBlock(c.arg(3).str());
      wa->setFilter([block](rdd::WorkArea& a) {
        const Value v = xbase::evalBlock(block, {}, &a);
        return !v.isLogical() || v.asLogical();
      });
    }
    if (c.arg(4).isLogical()) hb_setSetDeleted(c.arg(4).asLogical());
    if (!c.arg(0).isNil()) {
      wa->orderInfo(rdd::DBOI_SCOPETOP, Value(), c.arg(0));
      // A missing bottom repeats the top, so 100 with no bottom limits the order to the single key
      // 100. Both scopes go to the order in focus, which is why the focus is switched first.
      wa->orderInfo(rdd::DBOI_SCOPEBOTTOM, Value(), c.arg(1).isNil() ? c.arg(0) : c.arg(1));
    }
    return Value();
  });
  r.add("ORVA_CLEARENV", [](CallContext& c, Args) {
    rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
    if (wa == nullptr) return Value();
    // The first argument only says whether scopes were set; its value is not used. The clearing
    // acts on the order in focus, so that must still be the one ORVA_SETENV scoped.
    if (!c.arg(0).isNil()) {
      wa->orderInfo(rdd::DBOI_SCOPETOPCLEAR);
      wa->orderInfo(rdd::DBOI_SCOPEBOTTOMCLEAR);
    }
    if (c.arg(2).isString()) wa->setFilter({});
    return Value();
  });
  r.add("ORVA_LASTUPDATE", [](CallContext& c, Args) {
    return Value::string(c.arg(0).isNumeric() ? ORVA_LASTUPDATE(static_cast<int>(c.arg(0).asInteger())) : "");
  });
}

}  // namespace orva
