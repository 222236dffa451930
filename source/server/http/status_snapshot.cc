/*
 * Reads the counters first and then both row lists under a single OpenLock, so connections and
 * tables show the same moment.
 */
#include "server/http/status_snapshot.h"

#include "server/registry/user_registry.h"

namespace orva {

namespace {
constexpr size_t kMaxRows = 999;
}

StatusSnapshot takeStatusSnapshot() {
  StatusSnapshot s;
  s.figures = serverFigures();
  const uint64_t now = monotonicSeconds();
  s.requests = requestHistogram().totals();
  s.lastMinute = requestHistogram().lastMinute(now);
  {
    OpenLock lock;
    s.connections = connectionRows(-1, kMaxRows);
    s.tables = tableRows(nullptr, kMaxRows);
  }
  // Needs only the rows already taken, so the lock is free again.
  for (const TableRow& t : s.tables) s.lockedRecords += t.locked.size();
  return s;
}

}  // namespace orva
