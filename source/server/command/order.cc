/*
 * Runs a client's functions on index orders and sets or clears their scopes. Tags and scopes
 * belong to one client's area, while bags and the order set belong to the table, which several
 * areas may share; a bag's areaCount ties the two levels together. orva_Ordfunc handles whole-bag
 * operations directly, and works on a single order between orva_SetAreaEnv and orva_ClearAreaEnv,
 * building the reply there and sending it afterwards. orva_Scope stores its keys in the tag and
 * touches the work area only under bNoSaveWA.
 */
#include "server/command/order.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "rdd/order_set.h"
#include "rdd/work_area.h"
#include "server/command/navigate.h"
#include "server/command/record_text.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/net/reply.h"
#include "server/options.h"
#include "server/protect.h"
#include "server/registry/area_env.h"
#include "server/registry/index_bags.h"
#include "server/registry/order_access.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"

namespace orva {

namespace {

// Order names longer than this are cut; no tag name is longer than 11 characters.
constexpr size_t kOrderNameMax = 15;

uint32_t recordNumber(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// The record reply of the current record, "-002" when it cannot be built.
std::string recordReply(UserRecord& user, rdd::WorkArea* wa) {
  size_t n = 0;
  std::unique_ptr<unsigned char[]> reply = orva_recWithAlloc(wa, user, user.pCurArea, n);
  if (!reply) return szErr2;
  // Built with an explicit length, because a record reply is binary and may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(reply.get()), n);
}

void sendReply(UserRecord& user, const std::string& reply) {
  orva_SendAnswer(user, reply.data(), reply.size());
  user.bAnswered = true;
}

// "10": the area stops using every order of the bag; the bag stays open for the others.
void dropBagFromArea(AreaRecord& area, const std::string& bagName) {
  if (area.table == nullptr) return;
  auto& bags = area.table->indexBags;
  // The registry keeps bag names in lower case, so the client's spelling is folded before
  // comparing.
  const std::string wanted = lower(bagName);
  int dropped = -1;
  for (auto it = area.tags.begin(); it != area.tags.end();) {
    const bool ofBag = it->bag >= 0 && static_cast<size_t>(it->bag) < bags.size() &&
                       bags[static_cast<size_t>(it->bag)].bagName == wanted;
    if (ofBag) {
      dropped = it->bag;
      // erase returns the next element, so the iterator must not be advanced as well.
      it = area.tags.erase(it);
    } else {
      ++it;
    }
  }
  // areaCount counts areas, not tags: dropping a bag with three tags lowers it by one, and not
  // below 0.
  if (dropped >= 0 && bags[static_cast<size_t>(dropped)].areaCount > 0) --bags[static_cast<size_t>(dropped)].areaCount;
}

// "x4": the area's non-structural bags leave its order list; bags no area uses any more are
// closed in the shared work area, which keeps the bags other areas still use.
void clearAreaOrders(AreaRecord& area, rdd::WorkArea* wa) {
  if (area.table == nullptr) return;
  TableRecord& table = *area.table;
  auto& bags = table.indexBags;
  // Remembers which bags were already counted down, so that several tags of one bag lower its
  // count only once.
  std::vector<bool> left(bags.size(), false);
  for (auto it = area.tags.begin(); it != area.tags.end();) {
    const size_t b = static_cast<size_t>(it->bag);
    if (it->bag >= 0 && b < bags.size() && !bags[b].production) {
      if (!left[b] && bags[b].areaCount > 0) --bags[b].areaCount;
      left[b] = true;
      it = area.tags.erase(it);
    } else {
      ++it;
    }
  }
  rdd::OrderSet* set = orva_OrderSet(wa, false);
  for (size_t i = 0; i < table.bagCount && i < bags.size(); ++i) {
    IndexRecord& bag = bags[i];
    // This also catches bags that "10" left open with no area using them, not just those released
    // above.
    if (!bag.bagName || bag.production || bag.areaCount != 0) continue;
    if (set != nullptr) {
      // The set is addressed by order number, from 1, so the bag is found through one of its
      // orders. Closing it changes the numbering, so the loop must stop there.
      for (int n = 1; n <= static_cast<int>(set->count()); ++n) {
        if (lower(set->bag(n).name()) == *bag.bagName) {
          set->closeBagOf(n);
          break;
        }
      }
    }
    // The registry entry is closed even when the order set is absent or holds no bag of that name.
    orva_CloseIndex(&bag);
  }
}

}  // namespace

void orva_Ordfunc(UserRecord& user, char* params, size_t len) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  AreaRecord* area = user.pCurArea;
  if (params == nullptr || area == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Ordfunc!\r\n", 0);
    return;
  }
  char *p1 = nullptr, *p2 = nullptr, *p3 = nullptr, *p4 = nullptr;
  const int n = orva_GetParam(params, &p1, &p2, &p3, &p4);
  if (n == 0 || (params[0] != '0' && params[0] != '1')) return answer(user, szErr2);
  const char op = params[1];
  std::string reply = szOk;

  // "00" is not taken here and ends as an unknown operation; the other operations accept either
  // first digit.
  if (params[0] == '1' && op == '0') {
    dropBagFromArea(*area, n >= 2 ? p1 : "");
    return answer(user, szOk);
  }
  // This operation and the next name no order, so they come before the check for a second field.
  if (op == '3') {
    orva_Protected(&user, [&] {
      if (rdd::OrderSet* set = orva_OrderSet(wa, false)) set->rebuild();
    });
    return answer(user, user.bRuntimeError ? szErr101 : szOk);
  }
  if (op == '4') {
    orva_Protected(&user, [&] { clearAreaOrders(*area, wa); });
    return answer(user, user.bRuntimeError ? szErr101 : szOk);
  }
  if (n < 2) return answer(user, szErr2);
  // Counts include the code itself. The value 2 fits operation 1 and is also the default for
  // unknown codes, which the next line refuses.
  const int needed = op == '6' ? 5 : op == '7' ? 6 : (op == '2' || op == '8' || op == '5' || op == '9') ? 3 : 2;
  if (op != '1' && needed == 2) return answer(user, szErr2);  // unknown operation
  if (n < needed) return answer(user, szErr2);
  // Code 7: after the fifth field come the value's length, ";" and the value's bytes.
  const char* value = nullptr;
  size_t valueLen = 0;
  if (op == '7') {
    // Only the fields with a pointer have been cut, so the ";" behind the length is still there to
    // be found. A value of 5 bytes starting at offset 30 needs `len` to be at least 35.
    char* lenText = p4 + std::strlen(p4) + 1;
    char* semi = std::strchr(lenText, ';');
    if (semi == nullptr) return answer(user, szErr2);
    valueLen = static_cast<size_t>(std::strtoul(lenText, nullptr, 10));
    value = semi + 1;
    if (static_cast<size_t>(value - params) + valueLen > len) return answer(user, szErr2);
  }
  const std::string order = std::string(p1).substr(0, kOrderNameMax);
  // With just three fields p3 is still null, and the flag counts as off.
  const bool deleted = n >= 3 && p3 != nullptr && (p3[0] & 1) != 0;
  TagEntry* tag = nullptr;
  bool noOrder = false;
  orva_Protected(&user, [&] {
    if (orva_SetAreaEnv(&user, area, wa, deleted, order.c_str(), &tag, false) == 0) {
      noOrder = true;
      return;
    }
    switch (op) {
      case '1':
        reply = "+" + std::to_string(orva_GetOrdInfoNL(wa, rdd::DBOI_KEYCOUNT)) + ";";
        break;
      case '2':
      case '8':
        // A position is asked for the client's record, so the work area has to stand on it first.
        orva_GotoIf(wa, recordNumber(p2));
        reply = "+" + std::to_string(orva_GetOrdInfoNL(wa, op == '2' ? int{rdd::DBOI_POSITION} : int{rdd::DBOI_KEYNORAW})) + ";";
        break;
      case '5':
      case '9': {
        // Here p2 is a position, not a record number. Passing it as the new value makes orderInfo
        // move there, where operations 2 and 8 only read.
        const xbase::Value to = xbase::Value::integer(recordNumber(p2));
        const xbase::Value ok = wa->orderInfo(op == '5' ? int{rdd::DBOI_POSITION} : int{rdd::DBOI_KEYNORAW}, xbase::Value(), to);
        // Anything but a logical true counts as a failed move, and no record is sent.
        reply = ok.isLogical() && ok.asLogical() ? recordReply(user, wa) : szErr101;
        break;
      }
      case '6': {
        orva_GotoIf(wa, recordNumber(p2));
        const xbase::Value direction = xbase::Value::integer(std::strtol(p4, nullptr, 10));
        const xbase::Value ok = wa->orderInfo(rdd::DBOI_SKIPUNIQUE, xbase::Value(), direction);
        reply = ok.isLogical() && ok.asLogical() ? recordReply(user, wa) : szErr101;
        break;
      }
      case '7':
        orva_GotoIf(wa, recordNumber(p2));
        // The fifth field is itself the number of the order function, and the value is passed as
        // bytes with its length. The result is not examined; the reply is the record the area then
        // stands on.
        wa->orderInfo(static_cast<int>(std::strtol(p4, nullptr, 10)), xbase::Value(),
                      xbase::Value::string(std::string_view(value, valueLen)));
        reply = recordReply(user, wa);
        break;
      default:
        break;
    }
  });
  // The reply is a finished copy by now, so the shared work area can be released before anything
  // is sent.
  orva_ClearAreaEnv(wa, tag);
  if (noOrder) return answer(user, szErr4);
  if (user.bRuntimeError) return answer(user, szErr101);
  sendReply(user, reply);
}

void orva_Scope(UserRecord& user, char* params, size_t len) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  AreaRecord* area = user.pCurArea;
  if (params == nullptr || area == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Scope!\r\n", 0);
    return;
  }
  char* p1 = nullptr;
  if (orva_GetParam(params, &p1) < 2) return answer(user, szErr2);
  const int type = std::atoi(params);
  if (p1[0] == 0) return answer(user, szErr2);
  // Unlike orva_Ordfunc, this needs the area's own tag, since that is where the scope is kept.
  TagEntry* tag = orva_FindTag(area, lower(p1).c_str());
  if (tag == nullptr) return answer(user, szErr3);
  // The combined types act on both ends: DBOI_SCOPESET stores the same key as top and bottom,
  // which leaves just the records matching that key.
  const bool setsTop = type == rdd::DBOI_SCOPETOP || type == rdd::DBOI_SCOPESET;
  const bool setsBottom = type == rdd::DBOI_SCOPEBOTTOM || type == rdd::DBOI_SCOPESET;
  const bool clearsTop = type == rdd::DBOI_SCOPETOPCLEAR || type == rdd::DBOI_SCOPECLEAR;
  const bool clearsBottom = type == rdd::DBOI_SCOPEBOTTOMCLEAR || type == rdd::DBOI_SCOPECLEAR;
  const std::string order(p1);
  orva_Protected(&user, [&] {
    if (setsTop || setsBottom) {
      // The key (a length byte and its bytes) follows the name's ";" and lies inside the message.
      const size_t keyAt = static_cast<size_t>(p1 - params) + order.size() + 1;
      // The first test must come first, as the second reads the length byte at keyAt.
      if (keyAt >= len || keyAt + 1 + static_cast<unsigned char>(params[keyAt]) > len) return;
      const size_t keyLen = static_cast<unsigned char>(params[keyAt]);
      const std::optional<xbase::Value> key = orva_KeyToItem(wa, params + keyAt + 1, keyLen, order.c_str());
      if (!key) return;
      // With bNoSaveWA the client has its own work area, and the scope can stay set in it.
      // Otherwise only the tag remembers it, because other clients may be using the same work
      // area.
      if (bNoSaveWA) orva_SetFocus(wa, order.c_str());
      if (setsTop) {
        tag->scopeTop = *key;
        if (bNoSaveWA) orva_ScopeCommand(wa, rdd::DBOI_SCOPETOP, &*key);
      }
      if (setsBottom) {
        tag->scopeBottom = *key;
        if (bNoSaveWA) orva_ScopeCommand(wa, rdd::DBOI_SCOPEBOTTOM, &*key);
      }
    }
    // Clearing an end that was never set changes nothing, not even the order in focus.
    if (clearsTop && tag->scopeTop) {
      tag->scopeTop = xbase::Value();
      if (bNoSaveWA) {
        orva_SetFocus(wa, order.c_str());
        orva_ScopeCommand(wa, rdd::DBOI_SCOPETOPCLEAR, nullptr);
      }
    }
    if (clearsBottom && tag->scopeBottom) {
      tag->scopeBottom = xbase::Value();
      if (bNoSaveWA) {
        orva_SetFocus(wa, order.c_str());
        orva_ScopeCommand(wa, rdd::DBOI_SCOPEBOTTOMCLEAR, nullptr);
      }
    }
  });
  answer(user, user.bRuntimeError ? szErr101 : szOk);
}

}  // namespace orva
