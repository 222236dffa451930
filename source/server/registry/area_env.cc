/*
 * Puts one connection's view of a table into a driver work area that other connections also use,
 * and takes it out again. orva_SetAreaEnv applies the client settings, the focus and SET DELETED,
 * then the scopes kept in the matching TagEntry and the area's filter. orva_ClearAreaEnv removes
 * the filter and scopes but leaves the focus and SET DELETED as they are. The tag handed out
 * through tagOut has to reach the clearing call, because the scopes are found through it. Under
 * bNoSaveWA these two calls neither install nor remove scopes and filter.
 */
#include "server/registry/area_env.h"

#include <cstdlib>
#include <cstring>

#include "rdd/order_set.h"
#include "rdd/work_area.h"
#include "server/command/set.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/filter_plan.h"
#include "server/registry/index_bags.h"
#include "server/registry/order_access.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "xbase/date.h"
#include "xbase/expression.h"

namespace orva {

void orva_SetFilter(UserRecord* user, AreaRecord* area, rdd::WorkArea* wa) {
  if (user == nullptr || area == nullptr || wa == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_SetFilter!\r\n", 0);
    return;
  }
  if (!area->filterBlock) return;
  orva_SetUserEnv(user);
  xbase::Value block = *area->filterBlock;
  // The lambda captures its own Value instead of a pointer into the area record, so the installed
  // filter does not depend on that record. A block result that is not logical keeps the record
  // visible; only a logical false hides it.
  wa->setFilter([block](rdd::WorkArea& a) {
    const xbase::Value v = xbase::evalBlock(block, {}, &a);
    return !v.isLogical() || v.asLogical();
  });
  // The candidates hold for the order's keys of this command; a filter that stays installed
  // (NO_SAVE_WA) would outlive them.
  if (area->filterPlan && !bNoSaveWA) orva_ApplyFilterPlan(*area->filterPlan, wa);
}

void orva_ClearFilter(rdd::WorkArea* wa) {
  if (wa != nullptr) wa->setFilter({});
}

int orva_SetAreaEnv(UserRecord* user, AreaRecord* area, rdd::WorkArea* wa, bool deleted, const char* orderName,
                    TagEntry** tagOut, bool force) {
  // Keys, seeks, counts and the filter evaluate under the client's date format and codepage.
  if (user != nullptr) orva_SetUserEnv(user);
  if (area != nullptr && orderName != nullptr) {
    area->envOrder = orderName;
    area->envDeleted = deleted;
  }
  const int order = orva_SetFocus(wa, orderName);
  hb_setSetDeleted(deleted);
  // Without force, natural order (0) ends here, so the filter is left out together with the
  // scopes. The focus and SET DELETED are already in effect by then.
  if (bNoSaveWA || (!force && order == 0)) return order;
  if (tagOut != nullptr && orderName != nullptr && *orderName != 0 && area != nullptr) {
    // Tag entries keep their names lower-cased; clients name orders in either case.
    const std::string name = lower(orderName);
    for (TagEntry& t : area->tags) {
      if (name == t.tagName) {
        *tagOut = &t;
        orva_SetScope(wa, &t, true, true);
        orva_SetScope(wa, &t, false, true);
        break;
      }
    }
  }
  // The filter comes after the focus because a filter plan holds for the keys of the order now in
  // use.
  orva_SetFilter(user, area, wa);
  return order;
}

void orva_ClearAreaEnv(rdd::WorkArea* wa, TagEntry* tag) {
  if (bNoSaveWA) return;
  orva_ClearFilter(wa);
  // A null tag removes only the filter; any scope installed for an order stays in the driver.
  if (tag != nullptr) {
    orva_SetScope(wa, tag, true, false);
    orva_SetScope(wa, tag, false, false);
  }
}

int orva_SetFocus(rdd::WorkArea* wa, const char* name) {
  if (wa == nullptr || name == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_SetFocus!\r\n", 0);
    return 0;
  }
  const xbase::Value current = wa->orderInfo(rdd::DBOI_NAME);
  const std::string_view now = current.isString() ? current.str() : std::string_view();
  if (now != name) {
    // A table without an order layer has only its natural order, which is what "" asks for.
    if (rdd::OrderSet* set = orva_OrderSet(wa, false)) set->setFocus(set->find(xbase::Value::string(name)));
  }
  // The number is asked of the driver after the switch, so the answer is the order really in focus
  // and not merely the one requested.
  const xbase::Value n = wa->orderInfo(rdd::DBOI_NUMBER);
  return n.isNumeric() ? static_cast<int>(n.asInteger()) : 0;
}

namespace {

// hb_valStrnToNum: the number of the text, an integer when it has no decimals.
xbase::Value numberFromText(const char* key, size_t len) {
  // Leading blanks are dropped before measuring: "  12.50" becomes "12.50", with the dot at 2 and
  // two decimals, giving number(12.5, 2, 2). "   42" has no dot and gives integer(42, 2). Text of
  // blanks only gives integer 0 with length 0.
  std::string text(key, len);
  const size_t first = text.find_first_not_of(' ');
  text.erase(0, first == std::string::npos ? text.size() : first);
  const size_t dot = text.find('.');
  if (dot == std::string::npos) {
    return xbase::Value::integer(std::strtoll(text.c_str(), nullptr, 10), static_cast<int>(text.size()));
  }
  const int dec = static_cast<int>(text.size() - dot - 1);
  return xbase::Value::number(std::strtod(text.c_str(), nullptr), static_cast<int>(dot), dec);
}

}  // namespace

std::optional<xbase::Value> orva_KeyToItem(rdd::WorkArea* wa, const char* key, size_t len, const char* name) {
  if (wa == nullptr || key == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_KeyToItem!\r\n", 0);
    return std::nullopt;
  }
  // A null name becomes a nil order argument, which asks the driver about the current order.
  const xbase::Value order = name != nullptr ? xbase::Value::string(name) : xbase::Value();
  const xbase::Value type = wa->orderInfo(rdd::DBOI_KEYTYPE, order);
  const char t = type.isString() && !type.str().empty() ? type.str()[0] : 0;
  switch (t) {
    case 'C': return xbase::Value::string(std::string_view(key, len));
    case 'D': {
      // Dates travel as YYYYMMDD: "20240315" splits into 2024, 3 and 15. Shorter text, or a year
      // that reads as 0 such as eight blanks, gives the empty date 0.
      if (len < 8) return xbase::Value::date(0);
      const std::string s(key, 8);
      const int y = std::atoi(s.substr(0, 4).c_str()), m = std::atoi(s.substr(4, 2).c_str()),
                d = std::atoi(s.substr(6, 2).c_str());
      return xbase::Value::date(y == 0 ? 0 : xbase::julianFromCivil(y, m, d));
    }
    // Only a leading upper-case T is true; an empty key is false.
    case 'L': return xbase::Value::logical(len > 0 && key[0] == 'T');
    case 'N': return numberFromText(key, len);
    default: return std::nullopt;
  }
}

void orva_ScopeCommand(rdd::WorkArea* wa, int code, const xbase::Value* value) {
  if (wa == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_ScopeCommand!\r\n", 0);
    return;
  }
  wa->orderInfo(code, xbase::Value(), value != nullptr ? *value : xbase::Value());
}

void orva_SetScope(rdd::WorkArea* wa, TagEntry* tag, bool top, bool set) {
  if (wa == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_SetScope!\r\n", 0);
    return;
  }
  if (tag == nullptr) return;
  const std::optional<xbase::Value>& v = top ? tag->scopeTop : tag->scopeBottom;
  // An end without a stored value is skipped when setting and also when clearing. The entry's
  // scopes must therefore not be dropped between the two calls, or the driver would keep the old
  // scope.
  if (!v) return;
  if (set) orva_ScopeCommand(wa, top ? rdd::DBOI_SCOPETOP : rdd::DBOI_SCOPEBOTTOM, &*v);
  else orva_ScopeCommand(wa, top ? rdd::DBOI_SCOPETOPCLEAR : rdd::DBOI_SCOPEBOTTOMCLEAR, nullptr);
}

long orva_GetOrdInfoNL(rdd::WorkArea* wa, int code) {
  // 0 stands for a missing work area and a non-numeric answer as well as for a real zero.
  if (wa == nullptr) return 0;
  const xbase::Value v = wa->orderInfo(code);
  return v.isNumeric() ? static_cast<long>(v.asInteger()) : 0;
}

}  // namespace orva
