#include "server/registry/write_through.h"

#include <exception>

#include "rdd/dbf_work_area.h"
#include "server/log.h"
#include "server/registry/work_area_set.h"

namespace orva {

namespace {

// A journaled table whose write failed was rolled back: it is read again from its files, so
// that it serves the next command as it was before the failed one.
void reopenIfRolledBack(const std::string& alias, rdd::WorkArea* wa) {
  auto* dbf = dynamic_cast<rdd::DbfWorkArea*>(wa);
  if (dbf == nullptr || !dbf->table().journal() || !dbf->table().journal()->rolledBack()) return;
  try {
    dbf->reopenAfterRollback();
  } catch (const std::exception& e) {
    orva_writelog(nullptr, "ERROR! reopen of %s after a rollback: %s\r\n", alias.c_str(), e.what());
  }
}

}  // namespace

bool orva_WriteThroughAreas() {
  bool ok = true;
  for (auto& [alias, wa] : threadWorkAreas().byAlias) {
    if (wa->isReader()) continue;  // changes nothing
    try {
      wa->writeThrough();
    } catch (const std::exception& e) {
      orva_writelog(nullptr, "ERROR! write of %s: %s\r\n", alias.c_str(), e.what());
      ok = false;
      reopenIfRolledBack(alias, wa);
    }
  }
  return ok;
}

}  // namespace orva
