#include "order_workloads.h"

#include "workload_data.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "xbase/date.h"
#include "xbase/value.h"

namespace orva::rdd::bench {

namespace {

using xbase::Value;


// Park-Miller, as the workloads define it.
struct ParkMiller {
  uint64_t seed = 20240131;
  uint32_t next(uint32_t n) {
    seed = (seed * 48271) % 2147483647;
    return static_cast<uint32_t>(seed % n) + 1;
  }
};



const char* const kOrders[][2] = {{"NAME", "NAME"}, {"ID", "ID"}, {"CITYAGE", "CITY+STR(AGE,3)"}};

}  // namespace

namespace {

// W1 on a new table: create, 3 orders, append every record with the orders maintained. With
// `writeThrough` each record is handed to the OS at once, as the server does after every
// command; otherwise one commit at the end.
std::unique_ptr<DbfWorkArea> createAndAppend(const std::string& path, uint32_t records, Driver driver,
                                             bool writeThrough) {
  int32_t born0 = xbase::julianFromCivil(1950, 1, 1);
  TableCreateOptions co;
  co.driver = driver;
  auto wa = DbfWorkArea::create(path, "BENCH",
                                {{"NAME", "C", 30, 0}, {"CITY", "C", 20, 0}, {"AGE", "N", 3, 0}, {"SALARY", "N", 10, 2},
                                 {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}, {"ID", "N", 8, 0}},
                                co);
  OrderSet& orders = OrderSet::attach(*wa);
  const std::string stem = std::filesystem::path(path).stem().string();
  for (const auto& o : kOrders) {
    OrderCreateRequest r;
    r.tag = o[0];
    // CDX: tags of the table's structural bag; NTX: one bag each.
    if (driver == Driver::Ntx) r.bag = stem + "_" + o[0];
    r.keyExpr = o[1];
    r.conditions.additive = true;
    orders.create(r);
  }
  orders.setFocus(0);
  for (uint64_t i = 1; i <= records; ++i) {
    wa->append();
    fillRecord(*wa, i, born0);
    if (writeThrough) wa->writeThrough();
  }
  wa->flush();
  return wa;
}

}  // namespace

void runOrderWorkloads(const std::string& dir, uint32_t records, Driver driver) {
  const char* rdd = driverName(driver);
  const std::string stem = std::string("orders_") + (driver == Driver::Ntx ? "ntx" : "cdx");
  std::string path = dir + "/" + stem + ".dbf";
  ParkMiller rng;

  auto t0 = std::chrono::steady_clock::now();
  auto wa = createAndAppend(path, records, driver, false);
  report(rdd, "W1", "create, 3 orders, append all records with the orders maintained, commit", records, seconds(t0));
  t0 = std::chrono::steady_clock::now();
  createAndAppend(dir + "/" + stem + "_wt.dbf", records, driver, true)->close();
  report(rdd, "W1", "the same, every record handed to the OS after its append (the server's write-through)", records,
         seconds(t0));

  // The other workloads open the table and its bags as a program does (ORDLISTADD).
  wa->close();
  TableOpenOptions oo;
  oo.driver = driver;
  if (const char* mb = std::getenv("ORVA_BENCH_CACHE_MB")) oo.cacheBytes = std::strtoul(mb, nullptr, 10) << 20;
  wa = DbfWorkArea::open(path, "BENCH", oo);
  OrderSet& reopened = OrderSet::attach(*wa);
  // The structural bag of a CDX table opened with it.
  if (driver == Driver::Ntx)
    for (const auto& o : kOrders) reopened.addBag(stem + "_" + o[0]);
  OrderSet& orders2 = reopened;
  orders2.setFocus(0);

  // W2: natural order, every field.
  Value v;
  auto scan = [&] {
    uint64_t seen = 0;
    for (wa->goTop(); !wa->eof(); wa->skip(1)) {
      for (int f = 1; f <= wa->fieldCount(); ++f) {
        wa->getField(f, v);
        benchmark::DoNotOptimize(v);
      }
      ++seen;
    }
    return seen;
  };
  t0 = std::chrono::steady_clock::now();
  uint64_t seen = scan();
  report(rdd, "W2", "natural order: read every field of every record, memo included", seen, seconds(t0));

  // W3: the same scan in each order.
  auto all0 = std::chrono::steady_clock::now();
  uint64_t allSeen = 0;
  for (int n = 1; n <= 3; ++n) {
    orders2.setFocus(n);
    t0 = std::chrono::steady_clock::now();
    seen = scan();
    allSeen += seen;
    report(rdd, "W3", std::string("full scan in order ") + kOrders[n - 1][0], seen, seconds(t0));
  }
  report(rdd, "W3", "full scan in each of the 3 orders", allSeen, seconds(all0));

  // W4: 100000 seeks on NAME, then on ID.
  const uint32_t seeks = 100000;
  orders2.setFocus(1);
  t0 = std::chrono::steady_clock::now();
  uint64_t found = 0;
  for (uint32_t k = 0; k < seeks; ++k) {
    std::string name = nameOf(rng.next(records));
    name.resize(30, ' ');
    found += wa->seek(Value::string(name), false, false) ? 1 : 0;
  }
  report(rdd, "W4", "seeks on NAME, PADR(name of a random record, 30)", seeks, seconds(t0),
         ",\"found\":" + std::to_string(found));
  orders2.setFocus(2);
  t0 = std::chrono::steady_clock::now();
  found = 0;
  for (uint32_t k = 0; k < seeks; ++k) found += wa->seek(Value::integer(idOf(rng.next(records))), false, false) ? 1 : 0;
  report(rdd, "W4", "seeks on ID, the ID of a random record", seeks, seconds(t0), ",\"found\":" + std::to_string(found));

  // W5: 20000 key changes at random records.
  orders2.setFocus(0);
  t0 = std::chrono::steady_clock::now();
  const uint32_t writes = 20000;
  for (uint32_t k = 1; k <= writes; ++k) {
    wa->goTo(rng.next(records));
    wa->putField(1, Value::string(nameOf(records + k)));
  }
  wa->flush();
  report(rdd, "W5", "go to a random record, write NAME (a key of two orders), commit", writes, seconds(t0));
  t0 = std::chrono::steady_clock::now();
  for (uint32_t k = 1; k <= writes; ++k) {
    wa->goTo(rng.next(records));
    wa->putField(1, Value::string(nameOf(records + writes + k)));
    wa->writeThrough();
  }
  wa->flush();
  report(rdd, "W5", "the same, every write handed to the OS at once (the server's write-through)", writes,
         seconds(t0));

  // W6: rebuild the 3 orders.
  t0 = std::chrono::steady_clock::now();
  orders2.rebuild();
  wa->flush();
  report(rdd, "W6", "rebuild all 3 orders", 3, seconds(t0));

  // W7: delete every 10th record, commit, pack with the orders rebuilt.
  t0 = std::chrono::steady_clock::now();
  uint64_t deleted = 0;
  for (uint32_t n = 10; n <= records; n += 10) {
    wa->goTo(n);
    wa->deleteRecord();
    ++deleted;
  }
  wa->flush();
  report(rdd, "W7", "delete every 10th record, commit", deleted, seconds(t0));
  t0 = std::chrono::steady_clock::now();
  wa->pack();
  wa->flush();
  report(rdd, "W7", "pack (3 orders rebuilt)", 1, seconds(t0), ",\"lastrec_after\":" + std::to_string(wa->lastRec()));
  wa->close();
}

}  // namespace orva::rdd::bench
