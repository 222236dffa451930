/*
 * Closes tables by area id and runs pack, zap, flush and record count on the thread's current work
 * area, which must therefore be selected beforehand. Driver work runs inside orva_Protected, and a
 * failure there is reported to the client as "-101".
 */
#include "server/command/table.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "rdd/work_area.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/options.h"
#include "server/protect.h"
#include "server/registry/areas.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"

namespace orva {

namespace {

// Runs a maintenance step on the current work area and answers "++++" or "-101".
template <class F>
void maintain(UserRecord& user, F&& step) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (wa == nullptr) return answer(user, szErr101);
  orva_Protected(&user, [&] { step(*wa); });
  // The step hands back no result, so bRuntimeError, read after orva_Protected has returned,
  // decides the reply.
  answer(user, user.bRuntimeError ? szErr101 : szOk);
}

}  // namespace

void orva_CloseT(UserRecord* user, const char* params) {
  if (user == nullptr || params == nullptr) {
    orva_wUsLog(user, "ERROR! orva_CloseT!\r\n", 0);
    return;
  }
  // The id must be ended by ";": "12" is refused with "-002", and so is "abc;", which converts to
  // 0.
  if (std::strchr(params, ';') == nullptr) return answer(*user, szErr2);
  const uint32_t id = static_cast<uint32_t>(std::strtoul(params, nullptr, 10));
  if (id == 0) return answer(*user, szErr2);
  AreaRecord* area = orva_FindArea(*user, id);
  if (area == nullptr || area->table == nullptr) return answer(*user, szErr4);
  // The driver's locks are released on the table's own work area.
  if (bShareTables) orva_SelectArea(*user, id);
  orva_CloseArea(area);
  answer(*user, szOk);
}

void orva_CloseAll4Us(UserRecord* user) {
  if (user == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_CloseAll4Us!\r\n", 0);
    return;
  }
  orva_CloseAllAreas(*user);
  answer(*user, szOk);
}

void orva_Pack(UserRecord* user) {
  if (user == nullptr) return orva_wUsLog(nullptr, "ERROR! orva_Pack!\r\n", 0);
  // Tested before the work area is looked up, so a connection without the right gets "-ACC" even
  // with no table selected.
  if (orva_WriteDeny(*user)) return answer(*user, szErrAcc);
  maintain(*user, [](rdd::WorkArea& wa) { wa.pack(); });
}

void orva_Zap(UserRecord* user) {
  if (user == nullptr) return orva_wUsLog(nullptr, "ERROR! orva_Zap!\r\n", 0);
  if (orva_WriteDeny(*user)) return answer(*user, szErrAcc);
  maintain(*user, [](rdd::WorkArea& wa) { wa.zap(); });
}

void orva_Flush(UserRecord* user) {
  if (user == nullptr) return orva_wUsLog(nullptr, "ERROR! orva_Flush!\r\n", 0);
  // Cleared ahead of the flush, so it stays off even when the driver step fails.
  if (user->pCurArea != nullptr) user->pCurArea->readAhead = false;
  maintain(*user, [](rdd::WorkArea& wa) { wa.flush(); });
}

void orva_Reccount(UserRecord* user) {
  if (user == nullptr) return orva_wUsLog(nullptr, "ERROR! orva_Reccount!\r\n", 0);
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (wa == nullptr) return answer(*user, szErr101);
  uint32_t count = 0;
  // The count is filled in by the protected step and used only if that succeeded; 1500 records
  // give "+1500;".
  if (!orva_Protected(user, [&] { count = wa->lastRec(); })) return answer(*user, szErr101);
  answer(*user, "+" + std::to_string(count) + ";");
}

}  // namespace orva
