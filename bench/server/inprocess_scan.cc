// orva-scanbench TABLE [DBFCDX|DBFNTX] [PASSES]
// The in-process baseline of the protocol's skip-scan: one work area walks the table in
// natural order and reads every field of every record, as a program linking the drivers
// would. Prints one JSON line with records per second; run it beside orva-bench's scan
// workload on the same table (bench/server/table_bench.sh) and read the figures as a ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_usage.h"
#include "rdd/dbf_work_area.h"

int main(int argc, char** argv) {
  orva::bench::checkUsage(argc, argv, 1, 3,
                          "usage: orva-scanbench TABLE [DBFCDX|DBFNTX] [PASSES]\n"
                          "Reads every record of TABLE in process (PASSES times, default 5), as values\n"
                          "and as raw records: the in-process side of the scan benchmarks.\n");
  using namespace orva::rdd;
  TableOpenOptions options;
  options.driver = argc > 2 && std::string(argv[2]) == "DBFNTX" ? Driver::Ntx : Driver::Cdx;
  // Exclusive, as the server opens its tables with SHARE_TABLES off.
  options.readOnly = false;
  options.shared = false;
  const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  try {
    auto area = DbfWorkArea::open(argv[1], "SCAN", options);
    // Two readings of every record: every field as a runtime value (what a program does), and
    // the raw record bytes alone (what the server's record text starts from).
    for (const bool values : {true, false}) {
      long records = 0;
      size_t bytes = 0;
      const auto start = std::chrono::steady_clock::now();
      for (int p = 0; p < passes; ++p) {
        for (area->goTop(); !area->eof(); area->skip(1)) {
          if (values) {
            orva::xbase::Value v;
            for (int f = 1; f <= area->fieldCount(); ++f) {
              area->getField(f, v);
              if (v.isString()) bytes += v.str().size();
            }
          } else {
            const uint8_t* raw = area->recordBuffer();
            bytes += raw[area->recordLength() - 1];
          }
          ++records;
        }
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("{\"workload\":\"inprocess-scan-%s\",\"records\":%ld,\"seconds\":%.3f,"
                  "\"records_per_s\":%.1f,\"checksum\":%zu}\n",
                  values ? "values" : "raw", records, s, s > 0 ? records / s : 0, bytes);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orva-scanbench: %s\n", e.what());
    return 1;
  }
  return 0;
}
