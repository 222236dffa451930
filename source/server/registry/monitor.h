// What the management command and the status page report: the server-wide figures and the
// rows of the connection and table registries, read the same way for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orva {

struct UserRecord;

struct ServerFigures {
  int usersCurr = 0, usersMax = 0, tablesCurr = 0, tablesMax = 0;
  uint64_t upSeconds = 0;
  uint64_t operations = 0, bytesSent = 0, bytesRead = 0;
  unsigned indexCurr = 0, indexMax = 0;
  std::string dataPath;
  double maxDayWait = 0;
  double avgWaitLastMinute = 0;  // seconds per request over the six ten-second slots
  uint64_t transAll = 0, transOK = 0;
  uint64_t memoryInUse = 0, memoryPeak = 0;  // bytes of the process's resident memory
};

// Reads the counters; needs no lock (each figure is read atomically on its own).
ServerFigures serverFigures();

struct ConnectionRow {
  int index = 0;
  std::string addr;
  std::optional<std::string> netname, exename;
  uint32_t idleSeconds = 0;  // whole seconds since the connection's last request
  unsigned areas = 0;        // work areas that have a table
};

struct TableRow {
  int slot = 0;
  std::string name;
  unsigned areas = 0;              // work areas over all connections
  bool fileLocked = false;
  std::vector<uint32_t> locked;    // the table's (or one area's) locked records
};

// REQUIRES for all below: mutex_Open held, so that records are neither taken nor released.

// Connections in slot order; with `tableSlot` >= 0 only those with a work area on that table.
std::vector<ConnectionRow> connectionRows(int tableSlot, size_t cap);

// Open tables in slot order, or, with `of`, one row per work area of that connection that has
// a table (in list order).
std::vector<TableRow> tableRows(const UserRecord* of, size_t cap);

// Tables with locked records and their lists; with `of`, that connection's areas whose table
// has any locked record, each with the records that area holds.
std::vector<TableRow> lockRows(const UserRecord* of, size_t cap);

// The connection record at `index` when it is in use, else null.
UserRecord* connectionInUse(long index);

}  // namespace orva
