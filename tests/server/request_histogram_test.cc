// The request-time histogram: buckets, the last minute's slots and the quantiles drawn from them.
#include "server/request_histogram.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

TEST(RequestHistogram, TotalsCountEveryRequestInItsBucket) {
  RequestHistogram h;
  h.record(0.000001, 100);  // below the first bound
  h.record(0.00001, 100);   // on a bound: that bucket
  h.record(0.0003, 100);
  h.record(60.0, 100);      // beyond the last bound
  const auto t = h.totals();
  EXPECT_EQ(t.count, 4u);
  EXPECT_EQ(t.bucket[0], 2u);
  EXPECT_EQ(t.bucket[5], 1u);  // (0.00025, 0.0005]
  EXPECT_EQ(t.bucket[RequestHistogram::kBuckets - 1], 1u);
  EXPECT_NEAR(t.sum, 0.000001 + 0.00001 + 0.0003 + 60.0, 1e-9);  // kept in whole nanoseconds
}

TEST(RequestHistogram, LastMinuteForgetsOlderSlots) {
  RequestHistogram h;
  h.record(0.001, 1000);
  h.record(0.001, 1015);
  h.record(0.001, 1055);
  struct Case {
    uint64_t now, count;
  } cases[] = {{1055, 3}, {1059, 3}, {1060, 2}, {1075, 1}, {1109, 1}, {1110, 0}};
  for (const Case& k : cases) EXPECT_EQ(h.lastMinute(k.now).count, k.count) << k.now;
  h.record(0.001, 1125);  // takes over the slot of 1000..1009: its old count is gone
  EXPECT_EQ(h.lastMinute(1125).count, 1u);
  EXPECT_EQ(h.totals().count, 4u);
}

TEST(RequestHistogram, QuantilesInterpolateWithinTheirBucket) {
  RequestHistogram h;
  for (int i = 0; i < 90; ++i) h.record(0.0004, 10);  // (0.00025, 0.0005]
  for (int i = 0; i < 10; ++i) h.record(0.02, 10);    // (0.01, 0.025]
  const auto c = h.lastMinute(10);
  EXPECT_DOUBLE_EQ(RequestHistogram::quantile(c, 0.45), 0.00025 + 0.00025 * 0.5);
  EXPECT_DOUBLE_EQ(RequestHistogram::quantile(c, 0.9), 0.0005);
  EXPECT_DOUBLE_EQ(RequestHistogram::quantile(c, 0.95), 0.01 + 0.015 * 0.5);
  EXPECT_EQ(RequestHistogram::quantile(RequestHistogram::Counts{}, 0.5), 0);
  RequestHistogram slow;
  slow.record(30, 10);
  EXPECT_EQ(RequestHistogram::quantile(slow.lastMinute(10), 0.99), RequestHistogram::kBounds.back());
}

}  // namespace
}  // namespace orva
