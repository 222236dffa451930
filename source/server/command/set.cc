/*
 * Keeps settings on the connection and loads them into a thread. orva_Set changes just the
 * connection or one of its areas; orva_SetUserEnv must run on the thread that is to work with the
 * values.
 */
#include "server/command/set.h"

#include <cstdlib>

#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/registry/areas.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "xbase/settings.h"

namespace orva {

void orva_Set(UserRecord& user, char* params) {
  char* p1 = nullptr;
  char* p2 = nullptr;
  const int n = orva_GetParam(params, &p1, &p2);
  if (n == 0 || params[0] != '0') return answer(user, szErr2);
  const char c = params[1];
  // "02;5;10;" sets the skip buffer of area 5 to 10. An unknown area changes nothing and is still
  // answered with "++++".
  if (c == '2' && n == 3) {
    const uint32_t id = static_cast<uint32_t>(std::strtoul(p1, nullptr, 10));
    if (AreaRecord* area = id != 0 ? orva_FindArea(user, id) : nullptr) {
      area->skipBuffer = static_cast<uint16_t>(std::strtol(p2, nullptr, 10));
    }
  } else if (c == '3' || c == '4') {
    // Any value not starting with 'T' switches the item off; orva_rec reads both switches.
    const bool on = p1 != nullptr && p1[0] == 'T';
    (c == '3' ? user.bSendKeyPos : user.bSendKeyCount) = on;
  }
  answer(user, szOk);
}

void orva_SetUserEnv(UserRecord* user) {
  if (user == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_SetUserEnv!\r\n", 0);
    return;
  }
  xbase::ThreadSettings& s = xbase::threadSettings();
  s.century = user->bCentury;
  // An unset codepage or date format leaves the thread's present one in place.
  if (user->pCodepage) s.codepage = *user->pCodepage;
  if (user->szDateFormat) hb_setSetDateFormat(*user->szDateFormat);
}

void ORVA_SETUSERENV(int userIndex) {
  UserRecord* user = userIndex >= 0 ? s_users.at(static_cast<size_t>(userIndex)) : nullptr;
  // An index whose record is not in use is passed on as null, which logs an error.
  orva_SetUserEnv(user != nullptr && user->bInUse ? user : nullptr);
}

void hb_setSetDeleted(bool on) { xbase::threadSettings().deleted = on; }

void hb_setSetDateFormat(const std::string& format) { xbase::threadSettings().dateFormat = format; }

}  // namespace orva
