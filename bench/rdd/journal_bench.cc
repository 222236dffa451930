// orva-journalbench DIR [RECORDS [ROUNDS]]: the cost of the rollback journal. W1 (append every
// record with 3 orders maintained) and W5 (key changes at random records), each change handed
// to the OS at once as the server does, with the journal on and off side by side in one run
// (on, off, on, off, ...: the best of ROUNDS each, 5 unless told, so that a busy machine's
// noise falls on both), on both drivers; HARDCOMMIT off. One JSON line each, then the ratio
// on/off per workload.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "workload_data.h"
#include "xbase/date.h"
#include "xbase/value.h"

namespace {

using namespace orva::rdd;
using orva::xbase::Value;

const char* const kOrders[][2] = {{"NAME", "NAME"}, {"ID", "ID"}, {"CITYAGE", "CITY+STR(AGE,3)"}};

// An empty workload table with its 3 orders.
void createTable(const std::string& path, Driver driver) {
  auto wa = bench::createWorkloadTable(path, "BENCH", driver, 0);
  OrderSet& orders = OrderSet::attach(*wa);
  for (const auto& o : kOrders) {
    OrderCreateRequest r;
    r.tag = o[0];
    if (driver == Driver::Ntx) r.bag = o[0];
    r.keyExpr = o[1];
    r.conditions.additive = true;
    orders.create(r);
  }
  wa->close();
}

std::unique_ptr<DbfWorkArea> openTable(const std::string& path, Driver driver, bool journal) {
  TableOpenOptions oo;
  oo.driver = driver;
  oo.journal = journal;
  auto wa = DbfWorkArea::open(path, "BENCH", oo);
  OrderSet& orders = OrderSet::attach(*wa);
  if (driver == Driver::Ntx)
    for (const auto& o : kOrders) orders.addBag(o[0]);
  orders.setFocus(0);
  return wa;
}

// Seconds of W1 then W5 on a new table in `dir`.
std::pair<double, double> run(const std::string& dir, Driver driver, bool journal, uint32_t records, uint32_t writes) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/j.dbf";
  createTable(path, driver);
  auto wa = openTable(path, driver, journal);
  const int32_t born0 = orva::xbase::julianFromCivil(1950, 1, 1);
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 1; i <= records; ++i) {
    wa->append();
    bench::fillRecord(*wa, i, born0);
    wa->writeThrough();
  }
  const double w1 = bench::seconds(t0);
  uint64_t seed = 20240131;
  t0 = std::chrono::steady_clock::now();
  for (uint32_t k = 1; k <= writes; ++k) {
    seed = (seed * 48271) % 2147483647;
    wa->goTo(static_cast<RecNo>(seed % records) + 1);
    wa->putField(1, Value::string(bench::nameOf(records + k)));
    wa->writeThrough();
  }
  const double w5 = bench::seconds(t0);
  wa->close();
  return {w1, w5};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: orva-journalbench DIR [RECORDS [ROUNDS]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const uint32_t records = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20000;
  const uint32_t writes = records;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  for (Driver driver : {Driver::Ntx, Driver::Cdx}) {
    const char* rdd = driverName(driver);
    double best[2][2] = {{1e9, 1e9}, {1e9, 1e9}};  // [journal][workload]
    for (int round = 0; round < rounds; ++round) {
      for (int journal = 1; journal >= 0; --journal) {
        const auto [w1, w5] = run(dir + "/" + rdd, driver, journal == 1, records, writes);
        best[journal][0] = std::min(best[journal][0], w1);
        best[journal][1] = std::min(best[journal][1], w5);
      }
    }
    for (int journal = 1; journal >= 0; --journal) {
      const char* state = journal == 1 ? "journal on" : "journal off";
      bench::report(rdd, "W1", std::string("append with 3 orders, write-through each, ") + state, records,
                    best[journal][0]);
      bench::report(rdd, "W5", std::string("key change at a random record, write-through each, ") + state, writes,
                    best[journal][1]);
    }
    std::printf("{\"rdd\":\"%s\",\"W1_on_over_off\":%.3f,\"W5_on_over_off\":%.3f}\n", rdd, best[1][0] / best[0][0],
                best[1][1] / best[0][1]);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
