// A connection's work area on an open table, and the open-table record.
//
// Only the parts that the connection machinery needs exist so far; the table registry fills
// in work areas, tags, bags and locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orva {

struct TableRecord {
  uint32_t areaId = 0;          // the number in the alias of the driver work area; 0 when free
  uint16_t driver = 0;          // 1 DBFNTX, 0 DBFCDX
  uint16_t areaCount = 0;       // AreaRecords over all connections that refer to it
  bool shared = false;
  bool fileLocked = false;
  std::optional<std::string> tableName;  // none in a free record
  uint32_t lockBits = 0;
  int32_t lastUpdateDay = 0;
  int32_t lastUpdateMs = 0;
};

struct AreaRecord {
  uint32_t areaId = 0;          // 0 marks a free item
  TableRecord* table = nullptr;
  bool ownsFileLock = false;
  uint16_t skipBuffer = 0;      // records one skip may send; 0 = the CACHE_RECORDS default
  char alias[64] = {};
  bool attached = false;
  bool readAhead = false;
};

}  // namespace orva
