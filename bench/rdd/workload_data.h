// The record values and the report line of the driver workloads (bench-workloads: NAME from
// four syllables, CITY, AGE, SALARY, BORN, ACTIVE, NOTES, ID of record i), shared by the
// natural-order and the order workloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "rdd/dbf_work_area.h"

namespace orva::rdd::bench {

std::string nameOf(uint64_t i);
int64_t idOf(uint64_t i);
// Writes every field of record i into the current record; born0 is the day number of 1950-01-01.
void fillRecord(DbfWorkArea& wa, uint64_t i, int32_t born0);

// Creates the workload table (the fields of fillRecord) at `path` and appends `records` records.
std::unique_ptr<DbfWorkArea> createWorkloadTable(const std::string& path, const std::string& alias, Driver driver,
                                                 uint64_t records);

double seconds(std::chrono::steady_clock::time_point t0);
// One JSON line: {"rdd","workload","desc","ops","seconds","ops_per_sec"} plus `extra` fields.
void report(const char* rdd, const char* workload, const std::string& desc, uint64_t ops, double secs,
            const std::string& extra = "");

}  // namespace orva::rdd::bench
