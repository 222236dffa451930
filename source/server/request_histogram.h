// Request times in fixed buckets: totals since the start and six ten-second slots that cover
// the last minute. Recording is three relaxed atomic adds (and, once per slot period, a
// reset of that slot), so every connection thread records without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orva {

class RequestHistogram {
 public:
  // Upper bounds in seconds; the last bucket has no bound.
  static constexpr std::array<double, 17> kBounds = {
      0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
      0.01,    0.025,    0.05,    0.1,    0.25,    0.5,    1.0,   5.0};
  static constexpr size_t kBuckets = kBounds.size() + 1;
  static constexpr int kSlots = 6;
  static constexpr int kSlotSeconds = 10;

  struct Counts {
    std::array<uint64_t, kBuckets> bucket{};  // per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;  // seconds (totals only)
  };

  // Records one request of `seconds`; `nowSeconds` is a monotonic clock reading.
  void record(double seconds, uint64_t nowSeconds);

  Counts totals() const;
  // The slots of the last minute as of `nowSeconds` merged; sum stays 0.
  Counts lastMinute(uint64_t nowSeconds) const;

  // The value below which the fraction `q` of the counted requests fall, interpolated
  // within its bucket; 0 without requests.
  static double quantile(const Counts& c, double q);

  void reset();

 private:
  struct Slot {
    std::atomic<uint64_t> period{~uint64_t{0}};  // nowSeconds / kSlotSeconds it counts
    std::array<std::atomic<uint64_t>, kBuckets> bucket{};
  };
  static size_t bucketOf(double seconds);

  std::array<std::atomic<uint64_t>, kBuckets> total_{};
  std::atomic<uint64_t> sumNanos_{0};
  std::array<Slot, kSlots> slots_;
};

RequestHistogram& requestHistogram();

// Whole seconds of a monotonic clock (cheap: the kernel's coarse clock).
uint64_t monotonicSeconds();

}  // namespace orva
