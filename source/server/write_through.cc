/*
 * Writes out each work area of the calling thread, carrying on after a failure, and afterwards
 * swaps a pending reply for an error.
 */
#include "server/write_through.h"

#include <exception>

#include "server/connection_server.h"
#include "server/log.h"
#include "server/replies.h"
#include "server/user_record.h"
#include "server/work_area_set.h"

namespace orva {

void orva_WriteThroughAreas(UserRecord& user) {
  bool failed = false;
  for (auto& [alias, wa] : threadWorkAreas().byAlias) {
    try {
      wa->writeThrough();
    } catch (const std::exception& e) {
      orva_writelog(nullptr, "ERROR! write of %s: %s\r\n", alias.c_str(), e.what());
      failed = true;
    }
  }
  if (failed && user.ulPendingSend > 0) {
    // Drops the pending answer before the error takes its place.
    user.ulPendingSend = 0;
    orva_SendAnswer(user, szErr3, 4);
  }
}

}  // namespace orva
