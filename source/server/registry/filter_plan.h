// The filter optimiser's use of orders. A filter that is a conjunction whose terms compare a
// field that an order is built on with a constant ("AGE >= 30 .AND. AGE < 40", "BORN =
// CTOD('01.02.1990')", "UPPER(NAME) = 'SMI'") gets the records of that key range as the work
// area's filter candidates: navigation steps over every other record without evaluating the
// filter, which still decides every candidate. Which records qualify never changes: the
// candidates are a superset of them as long as the order's keys are current, and the set is
// made again whenever the order's keys change.
// Thread-compatible: used by the thread that holds the area's driver work area.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace orva {

namespace rdd {
class WorkArea;
class RecordSet;
}  // namespace rdd

struct FilterPlan {
  // One key range: key expression (normalised), key type and its ends (none = open).
  struct Range {
    std::string key;
    char type = 'C';
    std::optional<xbase::Value> low, high;
  };
  std::vector<Range> ranges;

  // The candidates last made, and what they were made from.
  std::shared_ptr<const rdd::RecordSet> candidates;
  std::vector<std::pair<std::string, uint64_t>> madeFrom;  // tag name and key generation
  uint32_t madeForRecords = 0;
};

// The plan of a filter text, or null when no term of it can use an order.
std::shared_ptr<FilterPlan> orva_PlanFilter(std::string_view text);
// Gives the work area (whose filter is installed) the candidates of the plan, when its orders
// cover a range of it.
void orva_ApplyFilterPlan(FilterPlan& plan, rdd::WorkArea* wa);

}  // namespace orva
