// One staged change of a transaction: filled by the update, append and memo handlers in their
// staging mode (which check everything and write nothing) and applied by the "ta" command.
#pragma once

#include <cstdint>
#include <vector>

#include "xbase/value.h"

namespace orva {

namespace rdd {
class WorkArea;
}
struct AreaRecord;

struct TransItem {
  enum Flag : uint16_t { kDelete = 1, kRecall = 2, kMemo = 4 };

  rdd::WorkArea* area = nullptr;        // none: the item takes no part in the commit
  AreaRecord* areaRecord = nullptr;     // the connection's area the change came through
  uint32_t recNo = 0;                   // 0: the record appended last to `area` in the batch
  bool append = false;
  uint16_t flags = 0;
  std::vector<uint16_t> fieldNums;      // 1-based
  std::vector<xbase::Value> values;     // owned copies
};

}  // namespace orva
