// What the per-request accounting costs a connection thread: one relaxed counter increment
// (what the operation count costs), the request-time histogram alone, and the whole timing
// update a request ends with (histogram included), each from THREADS threads at once on the
// same shared counters. Prints one JSON line per workload with nanoseconds per call and the
// ratio to the counter increment measured in the same run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_usage.h"
#include "server/clock.h"
#include "server/request_histogram.h"
#include "server/stats.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call of `work` when `threads` threads each call it `calls` times.
template <typename Work>
double nanosPerCall(int threads, uint64_t calls, Work work) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (uint64_t i = 0; i < calls; ++i) work(i);
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true);
  for (auto& th : pool) th.join();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ns / static_cast<double>(calls);  // wall time per call of one thread
}

}  // namespace

int main(int argc, char** argv) {
  orva::bench::checkUsage(argc, argv, 0, 2,
                          "usage: orva-accountbench [CALLS] [THREADS]\n"
                          "Times the per-request accounting (CALLS per thread, default 2000000;\n"
                          "THREADS at once, default 4), one JSON line per workload.\n");
  const uint64_t calls = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  if (calls == 0 || threads <= 0) {
    std::fputs("CALLS and THREADS must be positive\n", stderr);
    return 2;
  }
  std::atomic<uint64_t> counter{0};
  const double base = nanosPerCall(threads, calls, [&](uint64_t) { counter.fetch_add(1, std::memory_order_relaxed); });
  const uint64_t now = orva::monotonicSeconds();
  const double histogram = nanosPerCall(threads, calls, [&](uint64_t i) {
    orva::requestHistogram().record(static_cast<double>(i % 1000) * 1e-6, now);
  });
  const double timewait = nanosPerCall(threads, calls, [](uint64_t) {
    orva::orva_timewait(orva::secondsOfDayNow());
  });
  struct Row {
    const char* name;
    double ns;
  } rows[] = {{"counter_increment", base}, {"histogram_record", histogram}, {"request_timing", timewait}};
  for (const Row& r : rows) {
    std::printf("{\"workload\":\"%s\",\"threads\":%d,\"calls\":%llu,\"ns_per_call\":%.1f,\"ratio_to_counter\":%.2f}\n",
                r.name, threads, static_cast<unsigned long long>(calls), r.ns, r.ns / base);
  }
  return counter.load() == calls * static_cast<uint64_t>(threads) ? 0 : 1;
}
