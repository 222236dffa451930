#include "server/registry/write_through.h"

#include <exception>

#include "server/log.h"
#include "server/registry/work_area_set.h"

namespace orva {

bool orva_WriteThroughAreas() {
  bool ok = true;
  for (auto& [alias, wa] : threadWorkAreas().byAlias) {
    try {
      wa->writeThrough();
    } catch (const std::exception& e) {
      orva_writelog(nullptr, "ERROR! write of %s: %s\r\n", alias.c_str(), e.what());
      ok = false;
    }
  }
  return ok;
}

}  // namespace orva
