// orva-rddbench WORKDIR [RECORDS] [DBFCDX|DBFNTX|both]
// Both drivers (DBFNTX, DBFCDX) run all of W1-W7 with its orders
// (order_workloads.cc); the others run the workloads that need no order: W1 (create and
// append, no orders), W2 (full scan in natural order, every field and memo), W7 (delete every
// 10th record, commit, pack). Each prints one JSON line. A baseline line per driver gives the cost of writing and reading the
// same bytes with plain file calls, so that figures can be read as ratios from one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_usage.h"
#include "order_workloads.h"
#include "workload_data.h"
#include "rdd/dbf_work_area.h"
#include "xbase/date.h"
#include "xbase/value.h"

namespace {

using orva::xbase::Value;
using namespace orva::rdd;
using orva::rdd::bench::report;
using orva::rdd::bench::seconds;



void run(const std::string& dir, uint32_t records, Driver driver) {
  const char* rdd = driverName(driver);
  std::string path = dir + "/bench_" + (driver == Driver::Ntx ? std::string("ntx") : std::string("cdx")) + ".dbf";
  TableCreateOptions co;
  co.driver = driver;
  int32_t born0 = orva::xbase::julianFromCivil(1950, 1, 1);

  // W1: create, append every record, commit.
  auto t0 = std::chrono::steady_clock::now();
  {
    auto wa = DbfWorkArea::create(path, "BENCH",
                                  {{"NAME", "C", 30, 0}, {"CITY", "C", 20, 0}, {"AGE", "N", 3, 0}, {"SALARY", "N", 10, 2},
                                   {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}, {"ID", "N", 8, 0}},
                                  co);
    for (uint64_t i = 1; i <= records; ++i) {
      wa->append();
      orva::rdd::bench::fillRecord(*wa, i, born0);
    }
    wa->flush();
    wa->close();
  }
  report(rdd, "W1", "create, append all records (no orders), commit", records, seconds(t0));

  // W2: natural-order scan reading every field, memo included.
  TableOpenOptions oo;
  oo.driver = driver;
  auto wa = DbfWorkArea::open(path, "BENCH", oo);
  t0 = std::chrono::steady_clock::now();
  uint64_t seen = 0;
  Value v;
  for (wa->goTop(); !wa->eof(); wa->skip(1)) {
    for (int f = 1; f <= wa->fieldCount(); ++f) {
      wa->getField(f, v);
      benchmark::DoNotOptimize(v);
    }
    ++seen;
  }
  report(rdd, "W2", "natural order: read every field of every record, memo included", seen, seconds(t0));

  // W7: delete every 10th record, commit, pack.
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
  report(rdd, "W7", "pack (no orders)", 1, seconds(t0), ",\"lastrec_after\":" + std::to_string(wa->lastRec()));
  uint64_t bytes = std::filesystem::file_size(path);
  wa->close();

  // Baseline: the same number of bytes written with 64 KB pwrite calls, fsync-free, and read back.
  std::string raw = dir + "/bench_raw.bin";
  std::vector<char> buf(64 * 1024, 'x');
  t0 = std::chrono::steady_clock::now();
  int fd = ::open(raw.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  for (uint64_t off = 0; off < bytes; off += buf.size())
    if (::pwrite(fd, buf.data(), buf.size(), static_cast<off_t>(off)) < 0) break;
  report(rdd, "BASE_WRITE", "plain pwrite of the table's bytes in 64 KB calls", records, seconds(t0));
  t0 = std::chrono::steady_clock::now();
  for (uint64_t off = 0; off < bytes; off += buf.size())
    if (::pread(fd, buf.data(), buf.size(), static_cast<off_t>(off)) < 0) break;
  benchmark::DoNotOptimize(buf);
  report(rdd, "BASE_READ", "plain pread of the table's bytes in 64 KB calls", records, seconds(t0));
  ::close(fd);
  std::filesystem::remove(raw);
}

}  // namespace

int main(int argc, char** argv) {
  orva::bench::checkUsage(argc, argv, 1, 3,
                          "usage: orva-rddbench WORKDIR [RECORDS] [DBFCDX|DBFNTX|both]\n"
                          "Runs the driver workloads on RECORDS records (default 200000) in tables it\n"
                          "writes into WORKDIR, one JSON line per workload.\n");
  if (argc < 2) {
    return 2;
  }
  std::string dir = argv[1];
  uint32_t records = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 200000;
  std::string which = argc > 3 ? argv[3] : "both";
  std::filesystem::create_directories(dir);
  try {
    if (which == "DBFCDX" || which == "both") {
      orva::rdd::bench::runOrderWorkloads(dir, records, Driver::Cdx);
      run(dir, records, Driver::Cdx);
    }
    if (which == "DBFNTX" || which == "both") {
      orva::rdd::bench::runOrderWorkloads(dir, records, Driver::Ntx);
      run(dir, records, Driver::Ntx);  // the no-order figures and the plain-file baseline
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orva-rddbench: %s\n", e.what());
    return 1;
  }
  return 0;
}
