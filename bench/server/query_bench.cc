// orva-querybench: the server's queries side by side with their in-process baselines.
//   orva-querybench make TABLE RECORDS   creates the benchmark table (bench-workloads records)
//   orva-querybench scan TABLE           in-process: reads AGE, SALARY and CITY of every record
//   orva-querybench serve PORT TABLE     over the protocol: "sum", "group", "trans", "sort", and
//                                        "ta" batches of 1, 10, 100 updates against the same
//                                        updates sent one by one
// One JSON line per workload; bench/server/query_bench.sh runs them in one go and the figures
// are read as ratios of the lines of that run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../bench_usage.h"
#include "../rdd/workload_data.h"
#include "client/client.h"
#include "client/table_client.h"
#include "rdd/dbf_work_area.h"
#include "xbase/date.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void line(const char* workload, long ops, double secs, const std::string& extra = "") {
  std::printf("{\"workload\":\"%s\",\"ops\":%ld,\"seconds\":%.3f,\"ops_per_s\":%.1f%s}\n", workload, ops, secs,
              secs > 0 ? ops / secs : 0, extra.c_str());
  std::fflush(stdout);
}

int make(const std::string& path, uint32_t records) {
  using namespace orva::rdd;
  auto wa = bench::createWorkloadTable(path, "BENCH", Driver::Ntx, records);
  wa->close();
  return 0;
}

// The bare scan that reads what "sum #,SALARY,AGE" and "group CITY" read.
int scan(const std::string& path) {
  using namespace orva::rdd;
  TableOpenOptions oo;
  oo.driver = Driver::Ntx;
  auto wa = DbfWorkArea::open(path, "SCAN", oo);
  const int age = wa->fieldIndex("AGE"), salary = wa->fieldIndex("SALARY"), city = wa->fieldIndex("CITY");
  orva::xbase::Value v;
  long records = 0;
  double total = 0;
  size_t bytes = 0;
  const auto t0 = Clock::now();
  for (wa->goTop(); !wa->eof(); wa->skip(1)) {
    wa->getField(age, v);
    total += v.asDouble();
    wa->getField(salary, v);
    total += v.asDouble();
    wa->getField(city, v);
    bytes += v.str().size();
    ++records;
  }
  line("inprocess-scan-age-salary-city", records, since(t0), ",\"checksum\":" + std::to_string(total + bytes));
  return 0;
}

bool timed(orva::client::Connection& c, const char* workload, const std::string& request, long records) {
  std::string reply;
  const auto t0 = Clock::now();
  const bool ok = c.requestCounted(request, reply) && !reply.empty() && reply[0] == '+';
  if (!ok) std::fprintf(stderr, "%s: %s\n", workload, reply.substr(0, 40).c_str());
  line(workload, records, since(t0), ok ? "" : ",\"failed\":true");
  return ok;
}

int serve(uint16_t port, const std::string& table) {
  using namespace orva::client;
  Connection c;
  if (!c.connect("127.0.0.1", port, 600000)) return 1;
  std::string reply;
  auto src = Table::open(c, table, "", true, false, &reply);
  if (!src) return std::fprintf(stderr, "open: %s\n", reply.c_str()), 1;
  const long n = static_cast<long>(src->recCount().value_or(0));
  const std::string id = std::to_string(src->areaId());
  timed(c, "sum #,SALARY,AGE", "sum;" + id + ";;#,SALARY,AGE;;N;", n);
  timed(c, "sum #,SALARY*2,AGE+1", "sum;" + id + ";;#,SALARY*2,AGE+1;;N;", n);
  timed(c, "group CITY #,SALARY", "group;" + id + ";;CITY;#,SALARY;;N;", n);

  std::string pairs = "8;";
  for (int f = 1; f <= 8; ++f) pairs += std::to_string(f) + "," + std::to_string(f) + ";";
  struct Copy {
    const char* workload;
    const char* command;
    int transferFlags;  // 3: the structures match, copy the record bytes
    const char* sortText;
  };
  const Copy copies[] = {
      {"trans whole table", "trans", 0, ""},
      {"trans whole table as record bytes", "trans", 3, ""},
      {"sort whole table by AGE", "sort", 0, "1;3,1;"},
      {"sort whole table by CITY descending, AGE", "sort", 0, "2;2,4;3,1;"},
  };
  int made = 0;
  for (const Copy& k : copies) {
    auto dst = Table::create(c, "copy_out" + std::to_string(++made), "", src->fields(), &reply);
    if (!dst) return std::fprintf(stderr, "creat: %s\n", reply.c_str()), 1;
    const std::string text = std::string(k.command) + ";" + id + ";1;;F;" + std::to_string(dst->areaId()) +
                             ";;;0;0;F;F;F;F;F;F;F;" + std::to_string(k.transferFlags) + ";" + pairs + k.sortText;
    timed(c, k.workload, text, n);
    dst->close();
  }

  // Updates of records this connection holds locked, as batches and as single commands.
  const int kChanges = 1000;
  for (uint32_t r = 1; r <= static_cast<uint32_t>(kChanges); ++r) src->lock(r);
  for (const int batch : {1, 10, 100}) {
    auto t0 = Clock::now();
    for (int done = 0; done < kChanges; done += batch) {
      std::vector<std::string> items;
      for (int k = 0; k < batch; ++k) items.push_back(src->updateItem(static_cast<uint32_t>(done + k + 1), {{3, "42"}}));
      c.requestCounted(transactionRequest(items), reply);
    }
    line(("ta batches of " + std::to_string(batch)).c_str(), kChanges, since(t0));
    t0 = Clock::now();
    for (int done = 0; done < kChanges; done += batch) {
      for (int k = 0; k < batch; ++k) src->update(static_cast<uint32_t>(done + k + 1), {{3, "43"}});
      src->flush();  // the batch flushes its tables once
    }
    line(("single upd, flush every " + std::to_string(batch)).c_str(), kChanges, since(t0));
  }
  return 0;
}

}  // namespace

constexpr const char* kUsage =
    "usage: orva-querybench make TABLE RECORDS | scan TABLE | serve PORT TABLE\n";

int main(int argc, char** argv) {
  orva::bench::checkUsage(argc, argv, 2, 3, kUsage);
  const std::string mode = argv[1];
  try {
    if (mode == "make" && argc > 3) return make(argv[2], static_cast<uint32_t>(std::stoul(argv[3])));
    if (mode == "scan" && argc > 2) return scan(argv[2]);
    if (mode == "serve" && argc > 3) return serve(static_cast<uint16_t>(std::stoul(argv[2])), argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orva-querybench: %s\n", e.what());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
