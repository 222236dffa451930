/*
 * Manages the slots of open tables and the numbers that name their work areas. orva_InitTable
 * claims the lowest slot without a tableName for an area ID the caller supplies, and
 * orva_CloseTable gives back both slot and ID. tableName decides whether a slot is taken, while
 * inUse goes up after the fields are set and down before they are cleared. The ID pool has its own
 * mutex, mutex_AreaID, apart from the lock that guards the slots.
 */
#include "server/registry/table_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/log.h"
#include "server/registry/index_bags.h"
#include "server/registry/user_log.h"
#include "xbase/date.h"

namespace orva {

StableTable<TableRecord> s_tables;
uint16_t uiTablesAlloc = 0;
std::atomic<uint16_t> uiTablesCurr{0};
std::atomic<uint16_t> uiTablesMax{0};
AreaIdPool s_AvailIDS;
std::mutex mutex_AreaID;

namespace {

// Table names longer than this are cut: the registry compares at most this many characters.
constexpr size_t kMaxTableName = 264;

// Stored and searched names both pass through here, so "Items" finds a table registered as
// "ITEMS". The cast to unsigned char is needed because std::tolower is undefined for negative
// values.
std::string lowerName(const char* name, size_t len) {
  std::string s(name, std::min(len, kMaxTableName));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void createTableTable(uint32_t initial) {
  // The cap keeps the size within the 16-bit counts. Later growth adds 100 records at a time and
  // is refused when it would pass 65535, e.g. from 65500.
  s_tables.create(std::min<uint32_t>(initial, 65535), 100);
  uiTablesAlloc = static_cast<uint16_t>(s_tables.size());
  uiTablesCurr = 0;
  uiTablesMax = 0;
  uiIndexCurr = 0;
  uiIndexMax = 0;
  std::lock_guard<std::mutex> lock(mutex_AreaID);
  s_AvailIDS = AreaIdPool{};
}

void releaseTableTable() {
  s_tables.release();
  uiTablesAlloc = 0;
}

void orva_MakeAlias(uint32_t areaId, char* alias) { std::snprintf(alias, 64, "ORVA%lu", static_cast<unsigned long>(areaId)); }

std::string orva_MakeAlias(uint32_t areaId) {
  char alias[64];
  orva_MakeAlias(areaId, alias);
  return alias;
}

uint32_t orva_CreateAreaID() {
  std::lock_guard<std::mutex> lock(mutex_AreaID);
  // iFree is the stack height in pulFreeIDs: after freeing 3 and then 5, the next calls return 5,
  // then 3, then ulNextID + 1. Since the counter is raised before use, the first ID is 1 and 0 can
  // mean "no area".
  if (s_AvailIDS.iFree > 0) return s_AvailIDS.pulFreeIDs[static_cast<size_t>(--s_AvailIDS.iFree)];
  return ++s_AvailIDS.ulNextID;
}

void orva_DelAreaID(uint32_t areaId) {
  if (areaId == 0) {
    orva_wUsLog(nullptr, "ERROR! orva_DelAreaID! param\r\n", 0);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_AreaID);
  if (areaId > s_AvailIDS.ulNextID) {
    // Unlocked before logging, so that the log write does not hold up threads that need an ID.
    lock.unlock();
    orva_wUsLog(nullptr, "ERROR! orva_DelAreaID! nAreaID > s_AvailIDS.ulNextID\r\n", 0);
    return;
  }
  if (s_AvailIDS.iFree >= s_AvailIDS.iAlloc) {
    s_AvailIDS.iAlloc += 100;
    s_AvailIDS.pulFreeIDs.resize(static_cast<size_t>(s_AvailIDS.iAlloc));
  }
  s_AvailIDS.pulFreeIDs[static_cast<size_t>(s_AvailIDS.iFree++)] = areaId;
}

int orva_FindTable(const char* name, size_t len, uint32_t* areaId) {
  if (areaId) *areaId = 0;
  if (name == nullptr || len == 0) {
    orva_wUsLog(nullptr, "ERROR! orva_FindTable!\r\n", 0);
    return -1;
  }
  const std::string wanted = lowerName(name, len);
  for (size_t i = 0; i < uiTablesAlloc; ++i) {
    TableRecord& t = s_tables[i];
    if (t.tableName && *t.tableName == wanted) {
      if (areaId) *areaId = t.areaId;
      return static_cast<int>(i);
    }
  }
  return -1;
}

int orva_InitTable(uint32_t areaId, const char* name, uint16_t driver, bool shared) {
  if (areaId == 0 || name == nullptr || *name == 0) {
    orva_wUsLog(nullptr, "ERROR! orva_InitTable!\r\n", 0);
    return -1;
  }
  size_t index = 0;
  while (index < uiTablesAlloc && s_tables[index].tableName) ++index;
  if (index == uiTablesAlloc) {
    orva_wUsLog(nullptr, "WARNING! orva_InitTable! s_tables realloc\r\n", 0);
    // The counts are 16-bit: a table full at 65535 records refuses further tables.
    if (!s_tables.grow()) return -1;
    uiTablesAlloc = static_cast<uint16_t>(s_tables.size());
  }
  TableRecord& t = s_tables[index];
  t.areaId = areaId;
  t.areaCount = 0;
  t.tableName = lowerName(name, std::strlen(name));
  t.driver = driver;
  t.shared = shared;
  t.fileLocked = false;
  t.lockedRecs.clear();
  t.indexBags.clear();
  t.bagCount = 0;
  t.lockBits = 0;
  t.lastUpdateDay = t.lastUpdateMs = 0;
  t.writeSeq = 0;
  t.inUse = true;
  // A high-water mark: using slot 4 raises it to at least 5, and closing a table does not lower
  // it.
  if (uiTablesMax < index + 1) uiTablesMax = static_cast<uint16_t>(index + 1);
  ++uiTablesCurr;
  return static_cast<int>(index);
}

void orva_CloseTable(int index) {
  if (index < 0 || index >= uiTablesAlloc) {
    orva_wUsLog(nullptr, "ERROR! orva_CloseTable!\r\n", 0);
    return;
  }
  TableRecord& t = s_tables[static_cast<size_t>(index)];
  // A second close of the same slot ends here, before the ID could enter the pool twice or
  // uiTablesCurr drop twice.
  if (!t.tableName) return;
  t.inUse = false;
  if (t.areaId != 0) orva_DelAreaID(t.areaId);
  t.tableName.reset();
  t.lockedRecs.clear();
  t.fileLocked = false;
  // Bags are closed before the vector that holds them is cleared; the loop ends at the first one
  // without a name.
  for (size_t i = 0; i < t.bagCount && i < t.indexBags.size(); ++i) {
    if (!t.indexBags[i].bagName) break;
    orva_CloseIndex(&t.indexBags[i]);
  }
  t.bagCount = 0;
  t.indexBags.clear();
  t.ownArea.reset();
  t.areaCount = 0;
  t.areaId = 0;
  --uiTablesCurr;
}

void orva_TimeStamp(int32_t& day, int32_t& ms) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  day = xbase::julianFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // For 01:02:03.004 local time this gives 3723 * 1000 + 4 = 3723004.
  ms = static_cast<int32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 + now.tv_nsec / 1000000);
}

}  // namespace orva
