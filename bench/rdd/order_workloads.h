// The driver workloads W1-W7 with orders (bench-workloads.md), for drivers with a bag driver.
#pragma once

#include <cstdint>
#include <string>

#include "rdd/dbf_table.h"

namespace orva::rdd::bench {

// Prints one JSON line per workload (W3: per order and all together; W4: per order).
void runOrderWorkloads(const std::string& dir, uint32_t records, Driver driver);

}  // namespace orva::rdd::bench
