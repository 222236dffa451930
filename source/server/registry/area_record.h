// The registry's data model: an open table, its index bags, a connection's work area on it
// and that area's view of the table's orders.
//
// Thread-safety: records are created and closed under mutex_Open. Everything else of a table
// is changed only by a thread that holds the table's work area exclusively for a command
// (default mode) or by the connection's own thread (NO_SAVE_WA), except the lock lists, which
// change under lockMutex (lock commands run beside readers); an area is changed only by its
// connection's thread. The atomics are read by other threads (the server lock's checks,
// management).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rdd/work_area.h"
#include "server/registry/rec_list.h"
#include "xbase/value.h"

namespace orva {

struct FilterPlan;

// One index bag of a table; entries stay in place (closed ones lose their bagName) so that
// bag indexes held by tag entries stay valid.
struct IndexRecord {
  std::optional<std::string> bagName;   // lower-cased, as the driver reports it
  std::optional<std::string> fullName;  // the name to open the bag again with
  uint16_t areaCount = 0;
  bool production = false;              // the table's structural bag
};

// One order as one area sees it.
struct TagEntry {
  int bag = -1;                          // index into the table's indexBags; -1: none
  char tagName[12] = {};                 // lower-cased, at most 11 characters
  std::optional<xbase::Value> scopeTop;  // the area's scopes for this order
  std::optional<xbase::Value> scopeBottom;
};

struct TableRecord {
  uint32_t areaId = 0;          // the number in the alias of the driver work area; 0 when free
  uint16_t driver = 0;          // 1 DBFNTX, 0 DBFCDX
  uint16_t areaCount = 0;       // AreaRecords over all connections that refer to it
  bool shared = false;
  std::atomic<bool> fileLocked{false};
  std::optional<std::string> tableName;  // none in a free record
  std::atomic<bool> inUse{false};        // mirrors "tableName is set" for lock-free readers
  RecList lockedRecs;                    // records locked through the server by any area
  std::atomic<int> lockWaiters{0};       // areas queued for one of those (LOCK_WAIT)
  std::deque<IndexRecord> indexBags;
  uint16_t bagCount = 0;
  std::atomic<uint32_t> lockBits{0};     // advisory bits of ORVA_TABLELOCK
  int32_t lastUpdateDay = 0;             // when a record was last written
  int32_t lastUpdateMs = 0;
  // Counts the writes; time stamps of one millisecond cannot order a write and a read.
  std::atomic<uint64_t> writeSeq{0};
  // The lock decisions of the table (lock, unlock, hand-over to a waiter, queueing): the
  // commands of several connections run on the table at once.
  std::recursive_mutex lockMutex;
  // NO_SAVE_WA: the table's own driver work area, used only by the opening connection's thread.
  std::unique_ptr<rdd::WorkArea> ownArea;
};

struct AreaRecord {
  uint32_t areaId = 0;          // 0 marks a free item
  TableRecord* table = nullptr;
  bool ownsFileLock = false;
  RecList lockedRecs;           // a subset of the table's lockedRecs
  uint16_t skipBuffer = 0;      // records one skip may send; 0 = the CACHE_RECORDS default
  std::vector<TagEntry> tags;
  std::optional<xbase::Value> filterBlock;
  std::shared_ptr<FilterPlan> filterPlan;  // the orders the filter may use (with the block)
  // The order and SET DELETED of the connection's last command that set up the area
  // environment: "udf_dbf" runs module code under them.
  std::string envOrder;
  bool envDeleted = false;
  char alias[64] = {};          // the client's alias, lower-cased
  bool attached = false;        // the driver work area is in this thread for this command
  // Where the connection left the area: a table's work areas serve every connection, so a
  // command starts by putting the one it got there (0: where the table opened).
  rdd::RecNo recNo = 0;
  bool readAhead = false;
  int32_t lastSeenDay = 0;      // when a record was last sent to or written through this area
  int32_t lastSeenMs = 0;
  uint64_t seenSeq = 0;         // the table's writeSeq when this area last saw a record
};

}  // namespace orva
