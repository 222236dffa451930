// orva-filterbench: filtered skip-scans and order functions over the protocol, side by side
// in one run.
//   orva-filterbench make DIR [RECORDS]  writes DIR/fbench.dbf (the driver benchmarks' records,
//                                        default 200000) with a structural CDX: NAME, ID, AGE
//   orva-filterbench run PORT            against a server whose data directory holds it
// "run" prints one JSON line per figure: full walks in natural order with read-ahead 100,
// unfiltered, under a filter no order covers (SALARY range) and under one an order covers
// (AGE range), both about a tenth of the table; "ord" key count and key position on NAME; a
// "ping" round trip as the baseline of the order functions.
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
#include "rdd/order_set.h"
#include "xbase/date.h"

namespace {

constexpr const char* kUsage = "usage: orva-filterbench make DIR [RECORDS] | run PORT\n";

using Clock = std::chrono::steady_clock;
using orva::client::Connection;
using orva::client::Record;
using orva::client::Table;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int make(const std::string& dir, uint32_t records) {
  using namespace orva::rdd;
  auto wa = bench::createWorkloadTable(dir + "/fbench.dbf", "FBENCH", Driver::Cdx, records);
  OrderSet& orders = OrderSet::attach(*wa);
  for (const char* key : {"NAME", "ID", "AGE"}) {
    OrderCreateRequest r;
    r.tag = key;
    r.keyExpr = key;
    r.conditions.additive = true;
    orders.create(r);
  }
  wa->close();
  return 0;
}

// Records met walking from the top in natural order.
long walk(Table& t) {
  std::vector<Record> batch;
  if (!t.goTo(-1)) return -1;
  Record last = t.current();
  long n = 0;
  while (!last.eof()) {
    ++n;
    if (!t.skip(1, batch, "", false, 100, last.recNo)) return -1;
    n += static_cast<long>(batch.size()) - 1;
    last = batch.back();
  }
  return n;
}

void line(const char* what, double secs, long ops, const std::string& extra = "") {
  std::printf("{\"bench\":\"%s\",\"seconds\":%.4f,\"ops\":%ld%s}\n", what, secs, ops, extra.c_str());
}

int run(uint16_t port) {
  Connection c;
  if (!c.connect("127.0.0.1", port)) return std::fprintf(stderr, "connect: %s\n", c.lastError().c_str()), 1;
  std::string reply;
  auto table = Table::open(c, "fbench", "", true, false, &reply);
  if (!table) return std::fprintf(stderr, "open: %s\n", reply.c_str()), 1;
  Table& t = *table;
  const std::string id = std::to_string(t.areaId());
  auto timedWalk = [&](const char* name, const std::string& filter, double base) {
    if (!c.request("setf;" + id + ";" + filter + ";", reply) || reply.substr(0, 2) != "++") {
      std::fprintf(stderr, "setf %s: %s\n", filter.c_str(), reply.c_str());
      return -1.0;
    }
    walk(t);  // warm
    const auto t0 = Clock::now();
    const long n = walk(t);
    const double secs = since(t0);
    line(name, secs, n, base > 0 ? ",\"ratio_to_unfiltered\":" + std::to_string(secs / base) : "");
    return secs;
  };
  const double base = timedWalk("scan_unfiltered", "", 0);
  timedWalk("scan_filter_no_order", "SALARY >= 30000 .AND. SALARY < 40000", base);
  timedWalk("scan_filter_order_covers", "AGE >= 30 .AND. AGE < 40", base);
  c.request("setf;" + id + ";;", reply);

  constexpr long kCalls = 2000;
  auto timed = [&](const char* name, auto request, double unit) {
    auto t0 = Clock::now();
    for (long i = 0; i < kCalls; ++i) {
      // Text replies begin with "+" (or "pong"), record replies with the byte 3.
      if (!c.request(request(i), reply) || reply.empty() || (reply[0] != '+' && reply[0] != 'p' && reply[0] != 3)) {
        std::fprintf(stderr, "%s: %s\n", name, reply.c_str());
        return -1.0;
      }
    }
    const double secs = since(t0);
    line(name, secs, kCalls, unit > 0 ? ",\"ratio_to_ping\":" + std::to_string(secs / unit) : "");
    return secs;
  };
  const double ping = timed("ping", [](long) { return std::string("ping;"); }, 0);
  timed("ord_keycount_NAME", [&](long) { return "ord;" + id + ";01;NAME;;0;"; }, ping);
  timed("ord_keyposition_NAME", [&](long i) {
    return "ord;" + id + ";02;NAME;" + std::to_string(1 + (i * 7919) % 200000) + ";0;"; }, ping);
  timed("ord_gotoposition_NAME", [&](long i) {
    return "ord;" + id + ";05;NAME;" + std::to_string(1 + (i * 7919) % 200000) + ";0;"; }, ping);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orva::bench::checkUsage(argc, argv, 2, 3, kUsage);
  const std::string mode = argv[1];
  try {
    if (mode == "make" && argc > 2) return make(argv[2], argc > 3 ? static_cast<uint32_t>(std::stoul(argv[3])) : 200000);
    if (mode == "run" && argc > 2) return run(static_cast<uint16_t>(std::atoi(argv[2])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orva-filterbench: %s\n", e.what());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
