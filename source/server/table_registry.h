// The open-table table. Records never move; a record is free when its tableName is none.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/area_record.h"
#include "server/stable_table.h"

namespace orva {

extern StableTable<TableRecord> s_tables;
extern uint16_t uiTablesAlloc;               // REQUIRES: mutex_Open held to change
extern std::atomic<uint16_t> uiTablesCurr;   // records in use
extern std::atomic<uint16_t> uiTablesMax;    // highest index ever used + 1

void createTableTable(uint32_t initial);
void releaseTableTable();

}  // namespace orva
