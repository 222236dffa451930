// One consistent reading of everything the status page and the metrics show.
#pragma once

#include <cstdint>
#include <vector>

#include "server/registry/monitor.h"
#include "server/request_histogram.h"

namespace orva {

struct StatusSnapshot {
  ServerFigures figures;
  std::vector<ConnectionRow> connections;
  std::vector<TableRow> tables;  // with each table's locked records
  RequestHistogram::Counts requests;    // since the start
  RequestHistogram::Counts lastMinute;  // the last sixty seconds
  uint64_t lockedRecords = 0;
};

// Takes mutex_Open for the registry rows; the counters are read without it.
StatusSnapshot takeStatusSnapshot();

}  // namespace orva
