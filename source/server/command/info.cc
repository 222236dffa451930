/*
 * Turns a client's text request into one driver call on the thread's current work area, and the
 * result into a short reply. Both handlers split the parameters in place with orva_GetParam, so
 * afterwards params reads as the first field and the pointers as the later ones. A request without
 * parameters or without a current area is logged and gets no reply here.
 */
#include "server/command/info.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "rdd/work_area.h"
#include "server/command/navigate.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/area_env.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"

namespace orva {

namespace {

constexpr size_t kOrderNameMax = 15;
// The trigger's name as the reply carries it.
constexpr size_t kTriggerReplyMax = 17;

}  // namespace

void orva_Info(UserRecord& user, char* params) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (params == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Info!\r\n", 0);
    return;
  }
  char* p1 = nullptr;
  const int n = orva_GetParam(params, &p1);
  if (n == 0) return answer(user, szErr3);
  if (std::atoi(params) != rdd::DBI_TRIGGER) return answer(user, szErr4);
  // Without ENABLESETTRIGGER a value only asks.
  xbase::Value item;
  // A leading "." marks a switch: ".T" gives true and any other second character false, while
  // other text is passed on as a trigger name. An empty value leaves the item nil, so the call
  // below only reads.
  if (n >= 2 && p1 != nullptr && p1[0] != 0 && bSetTrigger) {
    item = p1[0] == '.' ? xbase::Value::logical(p1[1] == 'T') : xbase::Value::string(p1);
  }
  const xbase::Value result = wa->info(rdd::DBI_TRIGGER, item);
  // Switching the trigger on or off leaves the item a logical: no name to answer.
  std::string name = result.isString() && !item.isLogical() ? std::string(result.str()) : std::string();
  if (name.size() > kTriggerReplyMax) name.resize(kTriggerReplyMax);
  answer(user, "+" + name + ";");
}

void orva_OrderInfo(UserRecord& user, char* params, size_t len) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (params == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_OrderInfo!\r\n", 0);
    return;
  }
  char *p1 = nullptr, *p2 = nullptr;
  const int n = orva_GetParam(params, &p1, &p2);
  if (n < 2) return answer(user, szErr2);
  const int code = std::atoi(params);
  // No tag name is longer than 11 characters: a longer name names no order.
  if (code == 0 || p1[0] == 0 || std::strlen(p1) > kOrderNameMax) return answer(user, szErr3);
  const std::string order(p1);
  // An empty third field counts as not given, so newValue stays nil.
  const bool third = p2 != nullptr && p2[0] != 0;
  xbase::Value newValue;
  switch (code) {
    case rdd::DBOI_ISDESC:
    case rdd::DBOI_UNIQUE:
    case rdd::DBOI_CUSTOM:
      if (third) newValue = xbase::Value::logical(p2[0] == 'T');
      break;
    case rdd::DBOI_KEYADD:
    case rdd::DBOI_KEYDELETE: {
      if (n < 3) return answer(user, szErr2);
      // The key (a length byte and its bytes) follows the record number's ";".
      const size_t keyAt = static_cast<size_t>(p2 - params) + std::strlen(p2) + 1;
      if (keyAt >= len) return answer(user, szErr2);
      const size_t keyLen = static_cast<unsigned char>(params[keyAt]);
      if (keyAt + 1 + keyLen > len) return answer(user, szErr2);
      orva_GotoIf(wa, static_cast<uint32_t>(std::strtoul(p2, nullptr, 10)));
      if (keyLen != 0) {
        if (auto key = orva_KeyToItem(wa, params + keyAt + 1, keyLen, order.c_str())) newValue = *key;
      }
      break;
    }
    default:
      if (third) newValue = xbase::Value::string(p2);
      break;
  }
  // A result that is not a logical is answered like false.
  const xbase::Value result = wa->orderInfo(code, xbase::Value::string(order), newValue);
  answer(user, result.isLogical() && result.asLogical() ? "+T;" : "+F;");
}

}  // namespace orva
