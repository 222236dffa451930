// orva-bench's table workloads: each worker opens the table on its own connection and repeats
// one operation, counting operations and the records they moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"

namespace orva::bench {

struct TableWorkload {
  std::string table;          // file name as a client sends it
  std::string kind;           // scan, seek, lockupd, counter, append
  int readAhead = 10;         // scan: records per skip
  std::string order;          // seek: the order to seek in
  std::string bag;            // an index bag to open first ("open_i"), when given
  int keyField = 1;           // seek: the field whose values are the keys
  int updateField = 2;        // lockupd, append: a numeric or character field to write;
                              // counter: the numeric field to increment
  uint32_t counterRecord = 1; // counter: the record every worker increments
};

struct WorkloadCounts {
  long operations = 0;        // scan: skip requests; seek: seeks; lockupd: lock+update+commit;
                              // counter: increments (lock, read, write+commit+unlock)
  long records = 0;           // records received (scan) or written
  long errors = 0;            // error replies that the workload could not retry
  std::string failure;        // why the worker stopped early
};

// Prepares the worker (opens the table, reads what it needs); false with counts.failure set.
class TableWorker {
 public:
  TableWorker(const TableWorkload& w, client::Connection& c, unsigned seed);
  ~TableWorker();
  TableWorker(const TableWorker&) = delete;
  TableWorker& operator=(const TableWorker&) = delete;
  bool prepare(WorkloadCounts& counts);
  // One operation; false when the worker has to stop.
  bool step(WorkloadCounts& counts);
  // counter: the value the counter record holds now, read from the server.
  std::optional<long> counterValue();

 private:
  struct State;
  State* s_;
};

}  // namespace orva::bench
