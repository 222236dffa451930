/*
 * Counts each request time twice: in running totals and in a ring of slots keyed by clock period.
 * A recording thread picks the bucket, adds to the totals, then takes over the slot if another
 * period still holds it. Readers copy either side into a plain Counts, and quantile works on that
 * copy. Counters are read one by one, so a copy made during recording may be slightly uneven.
 */
#include "server/request_histogram.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace orva {

// The first bound not below the value is chosen, so bounds are inclusive: 0.001 falls in bucket 6,
// 0.0011 in bucket 7, and anything above 5.0 in bucket 17, the open one.
size_t RequestHistogram::bucketOf(double seconds) {
  return static_cast<size_t>(std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin());
}

void RequestHistogram::record(double seconds, uint64_t nowSeconds) {
  if (seconds < 0) seconds = 0;
  const size_t b = bucketOf(seconds);
  total_[b].fetch_add(1, std::memory_order_relaxed);
  // Whole nanoseconds: one integer add where a double would need a compare-exchange loop
  // that contending threads keep repeating.
  sumNanos_.fetch_add(static_cast<uint64_t>(std::llround(seconds * 1e9)), std::memory_order_relaxed);
  const uint64_t period = nowSeconds / kSlotSeconds;
  // At second 125 the period is 12 and the slot 0, which period 6 used a minute before.
  Slot& slot = slots_[period % kSlots];
  uint64_t seen = slot.period.load(std::memory_order_acquire);
  if (seen != period && slot.period.compare_exchange_strong(seen, period)) {
    // The first request of a new period empties the slot it takes over; a request counted
    // meanwhile by another thread may be lost, which a rate over a minute tolerates.
    for (auto& n : slot.bucket) n.store(0, std::memory_order_relaxed);
  }
  slot.bucket[b].fetch_add(1, std::memory_order_relaxed);
}

RequestHistogram::Counts RequestHistogram::totals() const {
  Counts c;
  for (size_t b = 0; b < kBuckets; ++b) {
    c.bucket[b] = total_[b].load(std::memory_order_relaxed);
    c.count += c.bucket[b];
  }
  c.sum = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) * 1e-9;
  return c;
}

RequestHistogram::Counts RequestHistogram::lastMinute(uint64_t nowSeconds) const {
  Counts c;
  const uint64_t period = nowSeconds / kSlotSeconds;
  for (const Slot& slot : slots_) {
    const uint64_t p = slot.period.load(std::memory_order_acquire);
    // The first test skips unused slots, whose period is the largest uint64_t, and keeps the
    // subtraction from wrapping. At period 12, periods 7 to 12 count.
    if (p > period || period - p >= static_cast<uint64_t>(kSlots)) continue;
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint64_t n = slot.bucket[b].load(std::memory_order_relaxed);
      c.bucket[b] += n;
      c.count += n;
    }
  }
  return c;
}

double RequestHistogram::quantile(const Counts& c, double q) {
  if (c.count == 0) return 0;
  const double rank = q * static_cast<double>(c.count);
  double below = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    const double n = static_cast<double>(c.bucket[b]);
    if (n > 0 && below + n >= rank) {
      const double lo = b == 0 ? 0 : kBounds[b - 1];
      if (b == kBounds.size()) return lo;  // beyond the last bound: its lower edge
      const double fraction = std::clamp((rank - below) / n, 0.0, 1.0);
      // With 10 requests, all in bucket 6, q 0.5 gives rank 5, fraction 0.5 and the result
      // 0.00075.
      return lo + (kBounds[b] - lo) * fraction;
    }
    below += n;
  }
  return kBounds.back();
}

void RequestHistogram::reset() {
  for (auto& n : total_) n.store(0, std::memory_order_relaxed);
  sumNanos_.store(0, std::memory_order_relaxed);
  for (Slot& slot : slots_) {
    slot.period.store(~uint64_t{0}, std::memory_order_relaxed);
    for (auto& n : slot.bucket) n.store(0, std::memory_order_relaxed);
  }
}

RequestHistogram& requestHistogram() {
  static RequestHistogram histogram;
  return histogram;
}

uint64_t monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec);
}

}  // namespace orva
