// The open-table table and the pool of area IDs. Records never move; a record is free when
// its tableName is none.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/registry/area_record.h"
#include "server/registry/stable_table.h"

namespace orva {

extern StableTable<TableRecord> s_tables;
extern uint16_t uiTablesAlloc;               // REQUIRES: mutex_Open held to change
extern std::atomic<uint16_t> uiTablesCurr;   // records in use
extern std::atomic<uint16_t> uiTablesMax;    // highest index ever used + 1

// Freed area IDs are handed out again last-in first-out before any new number.
struct AreaIdPool {
  std::vector<uint32_t> pulFreeIDs;  // capacity iAlloc, grown by 100
  uint32_t ulNextID = 0;             // the highest ID ever handed out
  int iFree = 0;
  int iAlloc = 0;
};
extern AreaIdPool s_AvailIDS;   // REQUIRES: mutex_AreaID
extern std::mutex mutex_AreaID;

void createTableTable(uint32_t initial);
void releaseTableTable();

// "ORVA<id>" into a buffer of 64 characters.
void orva_MakeAlias(uint32_t areaId, char* alias);
std::string orva_MakeAlias(uint32_t areaId);

uint32_t orva_CreateAreaID();
void orva_DelAreaID(uint32_t areaId);

// Index of the open table of that name (compared lower-cased), storing its area ID, or -1.
// REQUIRES: mutex_Open held.
int orva_FindTable(const char* name, size_t len, uint32_t* areaId);
// Index of a new table record, or -1. REQUIRES: mutex_Open held.
int orva_InitTable(uint32_t areaId, const char* name, uint16_t driver, bool shared);
// Frees the record and its area ID; the caller has released the driver work area.
// REQUIRES: mutex_Open held.
void orva_CloseTable(int index);

// The current time stamp as the registry keeps it: Julian day and milliseconds of the day.
void orva_TimeStamp(int32_t& day, int32_t& ms);

}  // namespace orva
