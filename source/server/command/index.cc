/*
 * Opens index bags, creates orders and describes them to the client, on the thread's current work
 * area and the connection's current table. HS_OPENINDEX and HS_CREATEINDEX parse ";"-separated
 * items, resolve the bag with bagPath, call the order layer and return a reply that ends with the
 * ORVA_REC text. Both enter the bags and tags they touch in the registry, opening through
 * orva_IndexesInfo and creating directly. registerIndexFunctions makes the same work callable from
 * xBase code.
 */
#include "server/command/index.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "rdd/db_error.h"
#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "rdd/work_area.h"
#include "server/command/record_text.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/command/set.h"
#include "server/error_module.h"
#include "server/log.h"
#include "server/options.h"
#include "server/paths.h"
#include "server/registry/area_env.h"
#include "server/registry/index_bags.h"
#include "server/registry/order_access.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/function_registry.h"

namespace orva {

namespace {

// Room for one order description; longer key or condition texts are cut to fit.
constexpr size_t kOrderInfoRoom = 816;

// Orders are numbered from 1. An answer that is not a string becomes an empty text, which
// orva_IndexesInfo uses to find the end of the order list.
std::string textInfo(rdd::WorkArea& wa, int code, int order) {
  const xbase::Value v = wa.orderInfo(code, xbase::Value::integer(order));
  return v.isString() ? std::string(v.str()) : std::string();
}

std::string flagInfo(rdd::WorkArea& wa, int code, int order) {
  const xbase::Value v = wa.orderInfo(code, xbase::Value::integer(order));
  return v.isLogical() && v.asLogical() ? "T" : "F";
}

// Gives null for an index out of range and for a slot not in use, so callers can pass on a
// connection number unchecked.
UserRecord* userAt(int index) {
  if (index < 0 || index >= uiUsersAlloc) return nullptr;
  UserRecord* u = s_users.at(static_cast<size_t>(index));
  return u != nullptr && u->bInUse ? u : nullptr;
}

// Driver errors of the order layer reach the client as runtime errors.
template <class F>
void orderCall(const char* operation, F&& f) {
  try {
    f();
  } catch (const rdd::DbError& e) {
    // After this conversion a caller needs just one handler, for xbase::RuntimeError, whether the
    // driver or the calling code raised the error.
    throw rdd::toRuntimeError(e, "DBFNTX", operation);
  }
}

std::string bagNameOf(rdd::WorkArea& wa, int order) { return textInfo(wa, rdd::DBOI_BAGNAME, order); }

// 'T' = true, any other text = false, empty = not given.
std::optional<bool> flagItem(const std::string& item) {
  if (item.empty()) return std::nullopt;
  return item[0] == 'T';
}

// A bag name relative to the data path, or beside the table when it names no directory.
// Empty when the name would leave the data directory.
std::string bagPath(std::string bag, const std::string& tableName) {
  // For the table "data\cust.dbf", the bag "names" becomes "data\names", while "sub/names" becomes
  // "sub\names" and ignores the table's directory. Separators are unified first because the test
  // below looks for the backslash alone.
  std::replace(bag.begin(), bag.end(), '/', '\\');
  std::string client;
  if (bag.find('\\') != std::string::npos) {
    client = bag;
  } else {
    const size_t sep = tableName.rfind('\\');
    client = (sep == std::string::npos ? std::string() : tableName.substr(0, sep + 1)) + bag;
  }
  std::string full;
  if (!orva_DataPath(client, full)) return {};
  return full;
}

}  // namespace

// Builds one description: bag, order name, key, condition, key type, key size, then T or F for
// descending, unique and custom, each followed by ";". The caller passes the key because it has
// already read it to see whether the order exists.
std::string orva_IndexInfo(int order, const std::string& key) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (wa == nullptr) return {};
  std::string forText = textInfo(*wa, rdd::DBOI_CONDITION, order);
  std::string keyText = key;
  std::string out = textInfo(*wa, rdd::DBOI_BAGNAME, order) + ";" + textInfo(*wa, rdd::DBOI_NAME, order) + ";";
  std::string tail = ";" + textInfo(*wa, rdd::DBOI_KEYTYPE, order) + ";";
  const xbase::Value size = wa->orderInfo(rdd::DBOI_KEYSIZE, xbase::Value::integer(order));
  tail += std::to_string(size.isNumeric() ? size.asInteger() : 0) + ";" + flagInfo(*wa, rdd::DBOI_ISDESC, order) + ";" +
          flagInfo(*wa, rdd::DBOI_UNIQUE, order) + ";" + flagInfo(*wa, rdd::DBOI_CUSTOM, order) + ";";
  // Key and condition share what room is left; each keeps at least part of itself.
  const size_t fixed = out.size() + tail.size() + 2;
  if (fixed + keyText.size() + forText.size() > kOrderInfoRoom) {
    const size_t room = kOrderInfoRoom > fixed ? kOrderInfoRoom - fixed : 0;
    // The key gets half the room, or more when the condition needs less than half. With 760 free,
    // a key of 700 and a condition of 100 give the key 660 and leave the condition whole; two
    // texts of 500 get 380 each.
    const size_t keyRoom = std::min(keyText.size(), std::max(room / 2, room - std::min(room, forText.size())));
    keyText.resize(keyRoom);
    forText.resize(std::min(forText.size(), room - keyRoom));
  }
  return out + keyText + ";" + forText + tail;
}

// Describes the orders of one bag, or of the whole list when bag is null, and registers their tags
// for the user. The result is the count, ";" and the descriptions, so no match gives "0;".
std::string orva_IndexesInfo(UserRecord* user, const char* bag) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (wa == nullptr) return "0;";
  int count = 0;
  int bagIndex = -1;
  std::string descriptions;
  // n stays the position in the work area's whole list even when orders of other bags are skipped,
  // because the driver is asked by that number.
  for (int n = 1;; ++n) {
    const std::string key = textInfo(*wa, rdd::DBOI_EXPRESSION, n);
    if (key.empty()) break;
    const std::string bagName = textInfo(*wa, rdd::DBOI_BAGNAME, n);
    // The comparison is exact, so bag must be spelled as the driver reports it.
    if (bag != nullptr && bagName != bag) continue;
    // The bag is registered once, at the first order listed, and the tags that follow are added
    // under that index.
    if (count == 0) {
      if (bag != nullptr) {
        const std::string full(bag);
        bagIndex = orva_InitIndex(user, bagName, &full);
      } else {
        bagIndex = orva_InitIndex(user, textInfo(*wa, rdd::DBOI_BAGNAME, 1), nullptr);
      }
    }
    ++count;
    descriptions += orva_IndexInfo(n, key);
    orva_AddTag(user, bagIndex, textInfo(*wa, rdd::DBOI_NAME, n));
  }
  return std::to_string(count) + ";" + descriptions;
}

std::string HS_OPENINDEX(int userIndex, std::string_view params) {
  UserRecord* user = userAt(userIndex);
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (user == nullptr || user->pCurArea == nullptr || user->pCurArea->table == nullptr || wa == nullptr)
    return szErr2;
  // GETCMDITEM counts positions from 1 and sets end to the closing ";", or to 0 when there is
  // none. An item without its ";" is refused.
  long end = 0;
  const std::string bag = GETCMDITEM(params, 1, &end);
  if (bag.empty() || end == 0) return szErr2;
  const std::string full = bagPath(bag, user->pCurArea->table->tableName.value_or(""));
  const std::string wantedStem = lower(std::string(stem(full)));
  // Until the driver reports its own name for the bag, errors quote the one the client sent.
  std::string name = bag;
  try {
    // A path outside the data directory is raised as an open error, so the client gets the same
    // "-003:" reply as for a bag the driver cannot open.
    if (full.empty()) {
      xbase::RuntimeError e(xbase::EG_OPEN, 1003, "ORDLISTADD");
      e.filename = bag;
      throw e;
    }
    orva_SetUserEnv(user);
    orderCall("ORDLISTADD", [&] {
      rdd::OrderSet* set = orva_OrderSet(wa, true);
      if (set == nullptr) throw rdd::DbError(xbase::EG_UNSUPPORTED, rdd::kEdbfUnsupported, "No order layer", full);
      set->addBag(full);
      const int count = static_cast<int>(set->count());
      // The last order in the list gets the focus unless the NTX search below finds the bag by its
      // stem, compared in lower case.
      int pick = count;
      if (user->pCurArea->table->driver == 1) {
        // NTX: the order of the bag just opened (each bag holds one).
        for (int n = 1; n <= count; ++n) {
          if (lower(std::string(stem(bagNameOf(*wa, n)))) == wantedStem) {
            pick = n;
            break;
          }
        }
      }
      set->setFocus(pick);
      // Replaces the client's spelling with the driver's, which the exact comparison in
      // orva_IndexesInfo needs.
      name = bagNameOf(*wa, pick);
    });
  } catch (xbase::RuntimeError& e) {
    return ERRORSTR("-003:", e, name);
  }
  const std::string info = orva_IndexesInfo(user, name.c_str());
  const std::string rec = ORVA_REC(userIndex);
  if (rec.empty()) return szErr3;
  return "+" + info + rec;
}

// Takes up to 17 items: bag, tag, key, unique, FOR, WHILE, ALL, start record, NEXT, record, REST,
// descending, custom, additive, temporary, use filter and the name of a current order. A key is
// required, and at least one of bag and tag.
std::string HS_CREATEINDEX(int userIndex, std::string_view params) {
  UserRecord* user = userAt(userIndex);
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (user == nullptr || user->pCurArea == nullptr || user->pCurArea->table == nullptr || wa == nullptr)
    return szErr2;
  AreaRecord* area = user->pCurArea;
  long pos = 1;
  std::string items[17];
  bool ended = true;
  for (int i = 0; i < 17; ++i) {
    // Items 14 to 17 are read only while the one before was ended by ';'.
    if (i >= 13 && !ended) break;
    long end = 0;
    items[i] = GETCMDITEM(params, pos, &end);
    ended = end != 0;
    // An item without a closing ";" ran to the end of the text, so pos moves behind it and the
    // item is not read twice.
    pos = ended ? end + 1 : static_cast<long>(params.size()) + 1;
  }
  const std::string& bag = items[0];
  std::string tag = items[1];
  const std::string& key = items[2];
  if ((bag.empty() && tag.empty()) || key.empty()) return szErr2;
  if (!bAnyExt) {
    const size_t sep = bag.find_last_of("\\/");
    const size_t dot = bag.rfind('.');
    // A point before the last separator belongs to a directory, so "a.b\cust" counts as having no
    // extension.
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
      const std::string ext = lower(bag.substr(dot));
      // The length test comes first because a short piece such as ".nt" would otherwise be found
      // inside the list. ".CDX" passes after lower-casing; ".dbf" gets szErr4.
      if (ext.size() < 4 || std::string_view("cdx;idx;ntx").find(ext.substr(1)) == std::string_view::npos)
        return szErr4;
    }
  }
  std::string full;
  if (!bag.empty()) {
    const xbase::Value ext = wa->orderInfo(rdd::DBOI_BAGEXT);
    // Without a tag the order takes the bag's stem as its name, except where the driver's bags are
    // ".ntx"; there the tag stays empty and the name is read back after creation.
    if (tag.empty() && !(ext.isString() && lower(std::string(ext.str())) == ".ntx")) tag = std::string(stem(bag));
    full = bagPath(bag, area->table->tableName.value_or(""));
    if (full.empty()) {
      xbase::RuntimeError e(xbase::EG_CREATE, 1004, "ORDCREATE");
      e.filename = bag;
      return ERRORSTR("-003:", e, bag);
    }
  }
  rdd::OrderCreateRequest request;
  // full is still empty when the client named no bag; the request then carries the tag alone.
  request.bag = full;
  request.tag = tag;
  request.keyExpr = key;
  request.unique = !items[3].empty() && items[3][0] == 'T';
  rdd::OrderConditions& c = request.conditions;
  c.forExpr = items[4];
  c.whileExpr = items[5];
  // ALL is set just when the client gave it, so that the default of OrderConditions stands
  // otherwise. The other flags fall back to false.
  if (auto all = flagItem(items[6])) c.all = *all;
  // An empty or non-numeric text becomes 0 here and in the two counts below.
  c.startRecord = static_cast<uint32_t>(std::strtoul(items[7].c_str(), nullptr, 10));
  c.nextCount = static_cast<uint32_t>(std::strtoul(items[8].c_str(), nullptr, 10));
  c.record = static_cast<uint32_t>(std::strtoul(items[9].c_str(), nullptr, 10));
  c.rest = flagItem(items[10]).value_or(false);
  c.descending = flagItem(items[11]).value_or(false);
  c.custom = flagItem(items[12]).value_or(false);
  // Always additive, whatever item 14 asks: the driver work area serves every connection's
  // area on the table, and each bag the registry lists must stay open and maintained; a
  // client that wants fewer bags closes them.
  c.additive = true;
  c.temporary = flagItem(items[14]).value_or(false);
  c.useFilter = flagItem(items[15]).value_or(false);
  const std::string& current = items[16];
  c.useCurrent = !current.empty();
  TagEntry* env = nullptr;
  // Says that the area's filter or order environment was put on the driver work area and must be
  // taken off again. It is set before the call that does so, so a throw halfway is cleaned up too.
  bool envSet = false;
  try {
    orderCall("ORDCREATE", [&] {
      rdd::OrderSet* set = orva_OrderSet(wa, true);
      if (set == nullptr) throw rdd::DbError(xbase::EG_UNSUPPORTED, rdd::kEdbfUnsupported, "No order layer", full);
      if (c.useCurrent) {
        // The new order is built in that order's sequence, under this area's filter and scope.
        envSet = true;
        // Just the first 15 characters of the order name are used. env receives what
        // orva_ClearAreaEnv needs later; on the filter branch it stays null.
        orva_SetAreaEnv(user, area, wa, true, current.substr(0, 15).c_str(), &env, true);
      } else if (c.useFilter) {
        envSet = true;
        orva_SetFilter(user, area, wa);
      }
      orva_SetUserEnv(user);
      set->create(request);
    });
  } catch (xbase::RuntimeError& e) {
    // The work area also serves other connections, so this one's settings must come off before the
    // error is returned, just as on success.
    if (envSet) orva_ClearAreaEnv(wa, env);
    return ERRORSTR("-003:", e, bag);
  }
  if (envSet) orva_ClearAreaEnv(wa, env);
  // The new order is taken to be the last in the list, and its number gives the bag and order
  // names for the registry.
  const int count = static_cast<int>(orva_GetOrdInfoNL(wa, rdd::DBOI_ORDERCOUNT));
  const int bagIndex = orva_InitIndex(user, bagNameOf(*wa, count), &full);
  const std::string created = textInfo(*wa, rdd::DBOI_NAME, count);
  // The client's tag is preferred; the driver's name fills in when no tag was given or derived.
  orva_AddTag(user, bagIndex, tag.empty() ? created : tag);
  return "++;" + ORVA_REC(userIndex);
}

// Adds the functions to the global registry. Arguments come from xBase code, so most of the
// wrappers test their types first and replace a wrong type with null, an empty text or -1.
void registerIndexFunctions() {
  using xbase::Args;
  using xbase::CallContext;
  using xbase::Value;
  auto& r = xbase::FunctionRegistry::global();
  r.add("HS_OPENINDEX", [](CallContext& c, Args) {
    return Value::string(HS_OPENINDEX(static_cast<int>(c.arg(0).asInteger()), c.arg(1).str()));
  });
  r.add("HS_CREATEINDEX", [](CallContext& c, Args) {
    return Value::string(HS_CREATEINDEX(static_cast<int>(c.arg(0).asInteger()), c.arg(1).str()));
  });
  r.add("ORVA_INDEXESINFO", [](CallContext& c, Args) {
    UserRecord* u = c.arg(0).isNumeric() ? userAt(static_cast<int>(c.arg(0).asInteger())) : nullptr;
    const std::string bag = c.arg(1).isString() ? std::string(c.arg(1).str()) : std::string();
    // A second argument that is not a string lists the orders of every bag, while an empty string
    // asks for a bag with an empty name. The local bag keeps the characters alive during the call.
    return Value::string(orva_IndexesInfo(u, c.arg(1).isString() ? bag.c_str() : nullptr));
  });
  r.add("ORVA_INITINDEX", [](CallContext& c, Args) {
    UserRecord* u = c.arg(0).isNumeric() ? userAt(static_cast<int>(c.arg(0).asInteger())) : nullptr;
    const std::string full = c.arg(2).isString() ? std::string(c.arg(2).str()) : std::string();
    return Value::integer(orva_InitIndex(u, c.arg(1).isString() ? std::string(c.arg(1).str()) : std::string(),
                                         c.arg(2).isString() ? &full : nullptr));
  });
  r.add("ORVA_ADDTAG", [](CallContext& c, Args) {
    // A missing number becomes -1, so one range test covers both absent and negative arguments.
    const int64_t ui = c.arg(0).isNumeric() ? c.arg(0).asInteger() : -1;
    const int64_t bi = c.arg(1).isNumeric() ? c.arg(1).asInteger() : -1;
    const std::string name = c.arg(2).isString() ? std::string(c.arg(2).str()) : std::string();
    if (ui < 0 || bi < 0 || name.empty()) {
      orva_wUsLog(nullptr, "ERROR! ORVA_ADDTAG!\r\n", 0);
      return Value::logical(false);
    }
    return Value::logical(orva_AddTag(userAt(static_cast<int>(ui)), static_cast<int>(bi), name));
  });
  r.add("ORVAORDCREATE", [](CallContext& c, Args) {
    // (connection, bag, key, order name, unique, FOR, WHILE, ALL, start, NEXT, REST,
    // DESCENDING, CUSTOM, ADDITIVE)
    auto text = [&](size_t i) { return c.arg(i).isString() ? std::string(c.arg(i).str()) : std::string(); };
    auto tf = [&](size_t i) { return std::string(c.arg(i).isLogical() && c.arg(i).asLogical() ? "T" : "F"); };
    // Zero is sent as an empty item, which HS_CREATEINDEX reads as 0 again.
    auto count = [&](size_t i) {
      const int64_t n = c.arg(i).isNumeric() ? c.arg(i).asInteger() : 0;
      return n == 0 ? std::string() : std::to_string(n);
    };
    const std::string bag = text(1), key = text(2), tag = text(3);
    if (!c.arg(0).isNumeric() || key.empty() || (bag.empty() && tag.empty())) return Value();
    // Puts the arguments in the item order of HS_CREATEINDEX, where the tag comes before the key
    // and an empty record item follows NEXT. Bag "cust" and key "NAME" alone give
    // "cust;;NAME;F;;;F;;;;F;F;F;F;", which is 14 items; the last three are left out.
    const std::string items = bag + ";" + tag + ";" + key + ";" + tf(4) + ";" + text(5) + ";" + text(6) + ";" +
                              (c.arg(7).isLogical() ? tf(7) : "F") + ";" + count(8) + ";" + count(9) + ";;" + tf(10) +
                              ";" + tf(11) + ";" + tf(12) + ";" + tf(13) + ";";
    // The reply text is dropped and the function returns an empty value, so the xBase caller does
    // not learn of a failure here.
    HS_CREATEINDEX(static_cast<int>(c.arg(0).asInteger()), items);
    return Value();
  });
  // Adds the ";" that HS_OPENINDEX requires behind the bag name, and drops its reply in the same
  // way.
  r.add("ORVAORDLISTADD", [](CallContext& c, Args) {
    if (c.arg(0).isNumeric() && c.arg(1).isString() && !c.arg(1).str().empty())
      HS_OPENINDEX(static_cast<int>(c.arg(0).asInteger()), std::string(c.arg(1).str()) + ";");
    return Value();
  });
}

}  // namespace orva
