/*
 * Builds snapshots of the server's counters and of the connection and table registries. The row
 * functions walk the slots up to the highest count reached, skip unused ones, and copy what they
 * find into rows, so callers can format them without touching the records again. The cap argument
 * bounds the number of rows, and a callback that returns false ends the walk early.
 */
#include "server/registry/monitor.h"

#include <cstdio>
#include <cstring>

#include "server/clock.h"
#include "server/options.h"
#include "server/registry/index_bags.h"
#include "server/stats.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_registry.h"

namespace orva {

namespace {

// Kilobytes of a "/proc/self/status" line such as "VmRSS:" as bytes; 0 when absent.
uint64_t statusBytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kb = 0;
  const size_t keyLen = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, keyLen) == 0) {
      // strtoull skips the padding and stops at the unit: "VmRSS:    1234 kB" gives 1234, returned
      // as 1263616 bytes.
      kb = std::strtoull(line + keyLen, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb * 1024;
}

int slotOf(const TableRecord* table) {
  const size_t max = uiTablesMax;
  for (size_t i = 0; i < max; ++i) {
    if (s_tables.at(i) == table) return static_cast<int>(i);
  }
  return -1;
}

uint32_t idleSeconds(const UserRecord& u) {
  double idle = secondsOfDayNow() - u.dLastRequest;
  // With the last request at 86390 and now at 10, the difference is -86380 and becomes 20 seconds.
  if (idle < 0) idle += 86400;  // the last request was before midnight
  return static_cast<uint32_t>(idle);
}

// Leaves the lock list empty; callers that report locks fill it, from the table or from one area.
TableRow rowOf(const TableRecord& t, int slot) {
  TableRow row;
  row.slot = slot;
  row.name = t.tableName.value_or(std::string());
  row.areas = t.areaCount;
  row.fileLocked = t.fileLocked.load();
  return row;
}

template <class F>
void forEachUser(F&& f) {
  const size_t max = uiUsersMax;
  for (size_t i = 0; i < max; ++i) {
    UserRecord* u = s_users.at(i);
    // A record counts only while bInUse is set, since a slot may hold one that is not in use.
    if (u != nullptr && u->bInUse && !f(*u)) return;
  }
}

template <class F>
void forEachTable(F&& f) {
  const size_t max = uiTablesMax;
  for (size_t i = 0; i < max; ++i) {
    TableRecord* t = s_tables.at(i);
    // An open table is recognised by its name; records without one are passed over.
    if (t != nullptr && t->tableName && !f(*t, static_cast<int>(i))) return;
  }
}

}  // namespace

ServerFigures serverFigures() {
  ServerFigures f;
  f.usersCurr = uiUsersCurr;
  f.usersMax = uiUsersMax;
  f.tablesCurr = uiTablesCurr;
  f.tablesMax = uiTablesMax;
  const double sinceStartOfDay = secondsOfDayNow() - dStartsec;
  // The day difference makes up for a negative time of day: started at 80000 and read the next day
  // at 1000, this is 86400 - 79000 = 7400 seconds. A clock set back before the start gives 0.
  const int64_t up = static_cast<int64_t>(todayNow() - lStartDate) * 86400 +
                     static_cast<int64_t>(sinceStartOfDay);
  f.upSeconds = up > 0 ? static_cast<uint64_t>(up) : 0;
  f.operations = ulOperations.load(std::memory_order_relaxed);
  f.bytesSent = ulBytesSent.load(std::memory_order_relaxed);
  f.bytesRead = ulBytesRead.load(std::memory_order_relaxed);
  f.indexCurr = uiIndexCurr;
  f.indexMax = uiIndexMax;
  f.dataPath = pDataPath.value_or(std::string());
  f.maxDayWait = dMaxDayWait.load(std::memory_order_relaxed);
  double sum = 0;
  uint64_t count = 0;
  for (int i = 0; i < 6; ++i) {
    sum += dSumWait[i].load(std::memory_order_relaxed);
    count += uiSumWait[i].load(std::memory_order_relaxed);
  }
  // Sums and counts are added over all slots before dividing, so busy slots weigh more than quiet
  // ones; without requests the average is 0.
  f.avgWaitLastMinute = count > 0 ? sum / static_cast<double>(count) : 0;
  f.transAll = ulTransAll.load(std::memory_order_relaxed);
  f.transOK = ulTransOK.load(std::memory_order_relaxed);
  f.memoryInUse = statusBytes("VmRSS:");
  f.memoryPeak = statusBytes("VmHWM:");
  return f;
}

std::vector<ConnectionRow> connectionRows(int tableSlot, size_t cap) {
  const TableRecord* only = tableSlot >= 0 ? s_tables.at(static_cast<size_t>(tableSlot)) : nullptr;
  std::vector<ConnectionRow> rows;
  forEachUser([&](const UserRecord& u) {
    if (rows.size() >= cap) return false;
    bool onTable = only == nullptr;
    unsigned areas = 0;
    for (const AreaRecord& a : u.listAreas) {
      if (a.areaId == 0 || a.table == nullptr) continue;
      // Counts all the connection's areas that have a table, not just those on the requested one,
      // so the loop goes on after a match.
      ++areas;
      onTable = onTable || a.table == only;
    }
    if (onTable) rows.push_back({u.iUserIndex, u.szAddr, u.szNetname, u.szExename, idleSeconds(u), areas});
    return true;
  });
  return rows;
}

std::vector<TableRow> tableRows(const UserRecord* of, size_t cap) {
  std::vector<TableRow> rows;
  if (of == nullptr) {
    forEachTable([&](const TableRecord& t, int slot) {
      if (rows.size() >= cap) return false;
      rows.push_back(rowOf(t, slot));
      rows.back().locked = t.lockedRecs.items();
      return true;
    });
    return rows;
  }
  for (const AreaRecord& a : of->listAreas) {
    if (rows.size() >= cap) break;
    // Two areas on the same table give two rows with the same slot. The lock list stays empty in
    // this form; lockRows supplies it.
    if (a.areaId != 0 && a.table != nullptr) rows.push_back(rowOf(*a.table, slotOf(a.table)));
  }
  return rows;
}

std::vector<TableRow> lockRows(const UserRecord* of, size_t cap) {
  std::vector<TableRow> rows;
  if (of == nullptr) {
    forEachTable([&](const TableRecord& t, int slot) {
      if (rows.size() >= cap) return false;
      std::vector<uint32_t> locked = t.lockedRecs.items();
      // Returning true skips this table but continues the walk; only the cap ends it.
      if (locked.empty()) return true;
      rows.push_back(rowOf(t, slot));
      rows.back().locked = std::move(locked);
      return true;
    });
    return rows;
  }
  for (const AreaRecord& a : of->listAreas) {
    if (rows.size() >= cap) break;
    // The test looks at the table's locks while the row lists the area's own. If another area
    // holds record 5 and this one none, the row still appears, with an empty list.
    if (a.areaId == 0 || a.table == nullptr || a.table->lockedRecs.empty()) continue;
    rows.push_back(rowOf(*a.table, slotOf(a.table)));
    rows.back().locked = a.lockedRecs.items();
  }
  return rows;
}

UserRecord* connectionInUse(long index) {
  // The range is checked while the index is still signed; cast first, a negative number would
  // become a huge position.
  if (index < 0 || index >= static_cast<long>(uiUsersMax)) return nullptr;
  UserRecord* u = s_users.at(static_cast<size_t>(index));
  return u != nullptr && u->bInUse ? u : nullptr;
}

}  // namespace orva
