// orva-readerbench DIR [RECORDS] [THREADS]: reads of one open table through readers. Seeks in
// the NAME order, each followed by a skip and a field read, on both drivers: the table's own
// area on one thread, one reader on one thread, then THREADS readers on as many threads at
// once, side by side in one run (the better of two rounds each). One JSON line each, then the
// ratios: one reader over the table's own area, and THREADS readers over one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "workload_data.h"
#include "xbase/value.h"

namespace {

using namespace orva::rdd;
using orva::xbase::Value;

std::unique_ptr<DbfWorkArea> createTable(const std::string& path, Driver driver, uint32_t records) {
  auto wa = bench::createWorkloadTable(path, "BENCH", driver, records);
  OrderCreateRequest r;
  r.tag = "NAME";
  if (driver == Driver::Ntx) r.bag = "NAME";
  r.keyExpr = "NAME";
  OrderSet::attach(*wa).create(r);
  wa->writeThrough();
  return wa;
}

// `seeks` seeks of names of random records, each with a skip and a read of the record's NAME.
void seekWork(WorkArea& wa, uint32_t records, uint32_t seeks, uint64_t seed) {
  Value v;
  for (uint32_t k = 0; k < seeks; ++k) {
    seed = (seed * 48271) % 2147483647;
    wa.seek(Value::string(bench::nameOf(seed % records + 1)), true, false);
    wa.skip(1);
    wa.getField(1, v);
  }
}

// Seconds for `threads` areas, each on a thread of its own, doing `seeks` seeks each.
double timeThreads(std::vector<WorkArea*> areas, uint32_t records, uint32_t seeks) {
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < areas.size(); ++i)
      threads.emplace_back([&, i] { seekWork(*areas[i], records, seeks, 20240131 + i * 7919); });
  }
  return bench::seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: orva-readerbench DIR [RECORDS] [THREADS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const uint32_t records = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 100000;
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 4;
  const uint32_t seeks = std::max<uint32_t>(records / 2, 1000);
  for (Driver driver : {Driver::Ntx, Driver::Cdx}) {
    const char* rdd = driverName(driver);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto primary = createTable(dir + "/r.dbf", driver, records);
    std::vector<std::unique_ptr<DbfWorkArea>> readers;
    for (unsigned i = 0; i < threads; ++i) readers.push_back(primary->openReader());
    std::vector<WorkArea*> many;
    for (auto& r : readers) many.push_back(r.get());
    // Warm: every page read once.
    timeThreads({primary.get()}, records, seeks);
    double own = 1e9, one = 1e9, all = 1e9;
    for (int round = 0; round < 2; ++round) {
      own = std::min(own, timeThreads({primary.get()}, records, seeks));
      one = std::min(one, timeThreads({readers[0].get()}, records, seeks));
      all = std::min(all, timeThreads(many, records, seeks));
    }
    bench::report(rdd, "R1", "seek+skip+read, the table's own area, 1 thread", seeks, own);
    bench::report(rdd, "R2", "seek+skip+read, 1 reader, 1 thread", seeks, one);
    bench::report(rdd, "R3", "seek+skip+read, " + std::to_string(threads) + " readers on as many threads",
                  static_cast<uint64_t>(seeks) * threads, all);
    std::printf("{\"rdd\":\"%s\",\"reader_over_own\":%.3f,\"threads\":%u,\"readers_over_one\":%.3f}\n", rdd,
                own / one, threads, (one / all) * threads);
    readers.clear();
    primary->close();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
