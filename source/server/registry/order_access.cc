/*
 * Finds the OrderSet on a work area through checked casts, and attaches one only on request and
 * only to a DBF area.
 */
#include "server/registry/order_access.h"

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"

namespace orva {

rdd::OrderSet* orva_OrderSet(rdd::WorkArea* wa, bool attach) {
  if (wa == nullptr) return nullptr;
  if (auto* set = dynamic_cast<rdd::OrderSet*>(wa->orderLayer())) return set;
  if (!attach) return nullptr;
  auto* dbf = dynamic_cast<rdd::DbfWorkArea*>(wa);
  return dbf != nullptr ? &rdd::OrderSet::attach(*dbf) : nullptr;
}

}  // namespace orva
