// orva-bench: a load generator for the server. N concurrent connections send a request mix
// for a fixed count or duration; the report gives requests per second and latency percentiles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/bench_workloads.h"
#include "client/client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 2812;
  int connections = 1;
  long requests = 100000;  // total over all connections, unless a duration is given
  double seconds = 0;
  std::vector<std::string> mix{"ping;"};
  bool counted = false;
  bool json = false;
  double rate = 0;  // operations per second of each connection; 0 = as fast as it can
  orva::bench::TableWorkload table;  // a table workload when table.table is set
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: orva-bench [-H host] [-p port] [-c connections] [-n requests | -d seconds]\n"
               "                  [-t command]... [--counted] [--json] [--rate N]\n"
               "                  [--table FILE --workload scan|seek|lockupd|counter|append [--read-ahead N]\n"
               "                   [--bag FILE] [--order NAME] [--key-field N] [--field N] [--record N]]\n"
               "  -t adds a request to the mix (default \"ping;\"); requests cycle through the mix.\n"
               "  --table runs a workload on a table instead: scan skips through it with read-ahead,\n"
               "  seek looks up random keys of --key-field in --order, lockupd locks a random record\n"
               "  and writes --field with commit, counter locks --record (default 1), reads it and writes\n"
               "  --field plus one with commit (the report says how many increments were lost), append\n"
               "  adds committed records. -n counts operations. --rate paces each connection to N\n"
               "  operations per second. --bag opens an index bag first (\"open_i\").\n"
               "  -h, --help: this text.\n");
}

// next() steps i onto the option's value. When the value is missing it returns null, no later
// branch matches, and the parse fails just as for an unknown option. Counts are raised to at least
// 1, so "-c 0" means one connection.
bool parse(int argc, char** argv, Options& o) {
  bool mixGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--counted") o.counted = true;
    else if (a == "--json") o.json = true;
    else if ((a == "-H" || a == "--host") && (v = next())) o.host = v;
    else if ((a == "-p") && (v = next())) o.port = static_cast<uint16_t>(std::atoi(v));
    else if ((a == "-c") && (v = next())) o.connections = std::max(1, std::atoi(v));
    else if ((a == "-n") && (v = next())) o.requests = std::max(1L, std::atol(v));
    else if ((a == "-d") && (v = next())) o.seconds = std::atof(v);
    else if ((a == "--table") && (v = next())) o.table.table = v;
    else if ((a == "--workload") && (v = next())) o.table.kind = v;
    else if ((a == "--read-ahead") && (v = next())) o.table.readAhead = std::max(1, std::atoi(v));
    else if ((a == "--order") && (v = next())) o.table.order = v;
    else if ((a == "--bag") && (v = next())) o.table.bag = v;
    else if ((a == "--key-field") && (v = next())) o.table.keyField = std::max(1, std::atoi(v));
    else if ((a == "--field") && (v = next())) o.table.updateField = std::max(1, std::atoi(v));
    else if ((a == "--record") && (v = next())) o.table.counterRecord = static_cast<uint32_t>(std::max(1, std::atoi(v)));
    else if ((a == "--rate") && (v = next())) o.rate = std::max(0.0, std::atof(v));
    else if ((a == "-t") && (v = next())) {
      // The first -t drops the default "ping;"; later ones add to the mix. The mix therefore has
      // at least one entry, which the modulo in run() relies on.
      if (!mixGiven) o.mix.clear();
      mixGiven = true;
      o.mix.emplace_back(v);
    } else return false;
  }
  return true;
}

// One connection's results. The main thread writes here before the threads start and reads after
// they are joined; in between the worker's own thread has it alone, so no lock is needed.
struct Worker {
  std::vector<uint32_t> latencyUs;
  long errors = 0;
  long records = 0;
  std::string failure;
};

// Spaces a connection's operations `rate` per second apart (none when 0), starting at a phase
// of its own so that the connections do not send in bursts.
class Pacer {
 public:
  // The multiplier scatters neighbouring connections over the period in steps of a thousandth. At
  // 10 operations per second, index 0 starts at once, index 1 after 91.9 ms (7919 % 1000 = 919)
  // and index 2 after 83.8 ms.
  Pacer(double rate, size_t index) : rate_(rate) {
    if (rate_ > 0) {
      const auto period = std::chrono::duration<double>(1.0 / rate_);
      next_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(period * ((index * 7919) % 1000) / 1000.0);
    }
  }
  // The next slot is counted from the previous slot, not from the present time. After a slow
  // operation the missed slots are already past, so the following calls return at once until the
  // schedule is caught up.
  void wait() {
    if (rate_ <= 0) return;
    std::this_thread::sleep_until(next_);
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
  }

 private:
  double rate_;
  Clock::time_point next_;
};

// Runs `quota` table operations (or until `stop`), timing each one.
void runTable(Worker& w, long quota, std::atomic<bool>& stop, orva::bench::TableWorker& worker, Pacer& pacer) {
  orva::bench::WorkloadCounts counts;
  for (long i = 0; quota < 0 ? !stop.load(std::memory_order_relaxed) : i < quota; ++i) {
    pacer.wait();
    // The clock starts after the pacing wait, so the latency covers the operation alone.
    const auto t0 = Clock::now();
    const bool ok = worker.step(counts);
    const auto t1 = Clock::now();
    // A step that returns false ends this worker without a latency entry; what it counted so far
    // is still added below.
    if (!ok) break;
    w.latencyUs.push_back(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
  }
  w.errors += counts.errors;
  w.records += counts.records;
  if (!counts.failure.empty()) w.failure = counts.failure;
}

// Sends `quota` requests on `c`, or until `stop` when the quota is negative.
void run(const Options& o, orva::client::Connection& c, Worker& w, long quota, size_t index,
         std::atomic<bool>& stop, std::atomic<bool>& go, orva::bench::TableWorker* table) {
  while (!go.load()) std::this_thread::yield();
  // A connection that failed to connect already has its failure recorded by main, so its thread
  // just ends.
  if (!c.connected()) return;
  // Space is taken before the first operation so that growing the vector disturbs the timings
  // less. A fixed quota reserves its own size up to 5 million entries; a timed run reserves 4096
  // when paced and about a million otherwise.
  w.latencyUs.reserve(quota < 0 ? size_t{o.rate > 0 ? 4096u : 1u << 20}
                                : static_cast<size_t>(std::min(quota, 5000000L)));
  Pacer pacer(o.rate, index);
  if (table != nullptr) return runTable(w, quota, stop, *table, pacer);
  std::string reply;
  reply.reserve(256);
  for (long i = 0; quota < 0 ? !stop.load(std::memory_order_relaxed) : i < quota; ++i) {
    // The connections all start at the first entry. With two commands the order is 0, 1, 0, 1 and
    // so on.
    const std::string& cmd = o.mix[static_cast<size_t>(i) % o.mix.size()];
    pacer.wait();
    const auto t0 = Clock::now();
    const bool sent = o.counted ? c.requestCounted(cmd, reply) : c.request(cmd, reply);
    const auto t1 = Clock::now();
    // A transport failure ends the worker and its request is not timed. An error reply is
    // different: it is counted, timed like the rest, and the loop goes on.
    if (!sent) {
      w.failure = c.lastError();
      return;
    }
    if (!reply.empty() && reply[0] == '-') ++w.errors;
    w.latencyUs.push_back(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
  }
}

// Expects microseconds in ascending order and returns milliseconds. With 4 samples p50 takes index
// 2 and p99 takes index 3 (3.96 cut down); the upper bound keeps p = 100 inside the vector.
double percentile(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * sorted.size()));
  return sorted[i] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Help is looked for before parsing, so it wins even beside an invalid option and exits with 0.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") {
      usage(stdout);
      return 0;
    }
  }
  if (!parse(argc, argv, o)) {
    usage(stderr);
    return 2;
  }
  std::vector<Worker> workers(static_cast<size_t>(o.connections));
  // Connect one after the other, as a population of clients would, before the clock starts:
  // a burst of simultaneous connects would only measure the listen backlog.
  std::vector<orva::client::Connection> conns(static_cast<size_t>(o.connections));
  for (size_t i = 0; i < conns.size(); ++i) {
    // A failed connect does not stop the run: the other connections still work, and the failure
    // shows in the report and the exit status.
    if (!conns[i].connect(o.host, o.port)) workers[i].failure = conns[i].lastError();
  }
  // Table workers open their table and read what they need before the clock starts.
  std::vector<std::unique_ptr<orva::bench::TableWorker>> tableWorkers(conns.size());
  if (!o.table.table.empty()) {
    for (size_t i = 0; i < conns.size(); ++i) {
      if (!conns[i].connected()) continue;
      tableWorkers[i] = std::make_unique<orva::bench::TableWorker>(o.table, conns[i], static_cast<unsigned>(i + 1));
      orva::bench::WorkloadCounts counts;
      // Runs on the main thread while no worker thread uses the connection yet. One table that
      // cannot be prepared ends the program, unlike a failed connect.
      if (!tableWorkers[i]->prepare(counts)) {
        std::fprintf(stderr, "orva-bench: %s\n", counts.failure.c_str());
        return 1;
      }
    }
  }
  // counter: the value before, to find lost increments afterwards.
  const bool counter = o.table.kind == "counter" && !tableWorkers.empty() && tableWorkers[0] != nullptr;
  const std::optional<long> before = counter ? tableWorkers[0]->counterValue() : std::nullopt;
  if (counter && !before) {
    std::fprintf(stderr, "orva-bench: cannot read the counter record\n");
    return 1;
  }
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  const bool timed = o.seconds > 0;
  // Rounded up, so the total can exceed what was asked: 100 requests over 3 connections give 34
  // each, 102 in all. A timed run passes -1, which makes the loops watch stop instead.
  const long each = timed ? -1 : (o.requests + o.connections - 1) / o.connections;
  for (size_t i = 0; i < conns.size(); ++i) {
    // std::thread copies its arguments, so shared objects go in by reference wrappers. The vectors
    // behind them must not be resized until the threads are joined.
    threads.emplace_back(run, std::cref(o), std::ref(conns[i]), std::ref(workers[i]), each, i,
                         std::ref(stop), std::ref(go), tableWorkers[i].get());
  }
  const auto start = Clock::now();
  // The threads have been spinning on this flag, so thread creation is kept out of the measured
  // time.
  go = true;
  if (timed) {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    // Workers look at stop between operations, so those in flight still finish. The elapsed time
    // is taken after the joins and includes them.
    stop = true;
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<uint32_t> all;
  long errors = 0;
  long records = 0;
  int failed = 0;
  for (const Worker& w : workers) {
    all.insert(all.end(), w.latencyUs.begin(), w.latencyUs.end());
    errors += w.errors;
    records += w.records;
    if (!w.failure.empty()) {
      // The first failure is printed and the rest are just counted, so a server that is down does
      // not fill the screen.
      if (failed++ == 0) std::fprintf(stderr, "orva-bench: connection failed: %s\n", w.failure.c_str());
    }
  }
  long lost = 0;
  if (counter) {
    const std::optional<long> after = tableWorkers[0]->counterValue();
    // Starting at 10 with 500 counted records, the value should be 510; if 505 is read, 5
    // increments were lost. If the value cannot be read, all records count as lost.
    lost = after ? *before + records - *after : records;
  }
  // percentile() and the maximum taken from all.back() both depend on this order.
  std::sort(all.begin(), all.end());
  const double rps = elapsed > 0 ? all.size() / elapsed : 0;
  const double p50 = percentile(all, 50), p99 = percentile(all, 99);
  const double max = all.empty() ? 0 : all.back() / 1000.0;
  if (o.json) {
    std::printf("{\"connections\":%d,\"requests\":%zu,\"errors\":%ld,\"failed_connections\":%d,"
                "\"seconds\":%.3f,\"rps\":%.1f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f",
                o.connections, all.size(), errors, failed, elapsed, rps, p50, p99, max);
    if (!o.table.table.empty())
      std::printf(",\"workload\":\"%s\",\"records\":%ld,\"records_per_s\":%.1f", o.table.kind.c_str(), records,
                  elapsed > 0 ? records / elapsed : 0);
    if (counter) std::printf(",\"lost\":%ld", lost);
    std::printf("}\n");
  } else {
    std::printf("%d connections, %zu requests in %.3f s (%ld error replies, %d failed connections)\n",
                o.connections, all.size(), elapsed, errors, failed);
    std::printf("  %.1f requests per second\n  latency ms: p50 %.3f  p99 %.3f  max %.3f\n", rps, p50,
                p99, max);
    if (!o.table.table.empty())
      std::printf("  %s: %ld records, %.1f records per second\n", o.table.kind.c_str(), records,
                  elapsed > 0 ? records / elapsed : 0);
    if (counter) std::printf("  counter: %ld increments lost\n", lost);
  }
  // Error replies alone do not change the exit status; failed connections and lost increments do.
  return failed == 0 && lost == 0 ? 0 : 1;
}
