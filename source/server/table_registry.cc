/*
 * Sets up and tears down the process-wide store of open-table records and its counters.
 */
#include "server/table_registry.h"

#include <algorithm>

namespace orva {

StableTable<TableRecord> s_tables;
uint16_t uiTablesAlloc = 0;
std::atomic<uint16_t> uiTablesCurr{0};
std::atomic<uint16_t> uiTablesMax{0};

void createTableTable(uint32_t initial) {
  // Capped at what the uint16_t counters can hold.
  s_tables.create(std::min<uint32_t>(initial, 65535), 100);
  uiTablesAlloc = static_cast<uint16_t>(s_tables.size());
  uiTablesCurr = 0;
  uiTablesMax = 0;
}

void releaseTableTable() {
  s_tables.release();
  uiTablesAlloc = 0;
}

}  // namespace orva
