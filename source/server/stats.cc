/*
 * Holds the server-wide counters; orva_timewait turns a request's start time into maxima, a
 * histogram entry and a sum and count in one of six slots. ulCurSec holds the period last seen and
 * iCurIndex the slot in use; the slots move on when a timed request ends, not with the clock.
 */
#include "server/stats.h"

#include "server/clock.h"
#include "server/request_histogram.h"

namespace orva {

std::atomic<uint32_t> ulOperations{0};
std::atomic<uint64_t> ulBytesRead{0};
std::atomic<uint64_t> ulBytesSent{0};
std::atomic<uint32_t> ulTransAll{0};
std::atomic<uint32_t> ulTransOK{0};
std::atomic<double> dMaxWait{0};
std::atomic<double> dMaxDayWait{0};
std::atomic<uint32_t> ulToday{0};
std::atomic<double> dSumWait[6];
std::atomic<uint32_t> uiSumWait[6];
int32_t lStartDate = 0;
double dStartsec = 0;

namespace {
std::atomic<int> iCurIndex{0};
std::atomic<uint32_t> ulCurSec{0};

void raise(std::atomic<double>& max, double v) {
  double cur = max.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the loop ends once another thread has stored a larger value.
  while (v > cur && !max.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

void add(std::atomic<double>& sum, double v) {
  double cur = sum.load(std::memory_order_relaxed);
  while (!sum.compare_exchange_weak(cur, cur + v, std::memory_order_relaxed)) {
  }
}
}  // namespace

void resetStatistics() {
  for (int i = 0; i < 6; ++i) {
    dSumWait[i] = 0;
    uiSumWait[i] = 0;
  }
  requestHistogram().reset();
}

void orva_timewait(double start) {
  const uint32_t today = static_cast<uint32_t>(todayNow());
  if (ulToday.exchange(today, std::memory_order_relaxed) != today) dMaxDayWait = 0;
  if (start == 0) return;
  const double now = secondsOfDayNow();
  const double d = now - start;
  // Times are seconds of the day, so a request from 86390 to 5 gives -86385, which the histogram
  // records as 15.
  requestHistogram().record(d < 0 ? d + 86400 : d, monotonicSeconds());
  raise(dMaxWait, d);
  raise(dMaxDayWait, d);
  const uint32_t period = static_cast<uint32_t>(now) / 10;
  uint32_t seen = ulCurSec.load(std::memory_order_relaxed);
  if (period != seen && ulCurSec.compare_exchange_strong(seen, period)) {
    // The thread that won the exchange clears the next slot before publishing its index, so that
    // others do not add to old sums.
    const int next = (iCurIndex.load() + 1) % 6;
    dSumWait[next] = 0;
    uiSumWait[next] = 0;
    iCurIndex = next;
  }
  const int slot = iCurIndex.load(std::memory_order_relaxed);
  add(dSumWait[slot], d);
  uiSumWait[slot].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace orva
