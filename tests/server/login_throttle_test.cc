#include "server/command/login_throttle.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

using std::chrono::seconds;

TEST(LoginThrottle, FiveFailuresWithinAMinuteRefuseTheAddressForAMinute) {
  LoginThrottle t;
  const auto t0 = LoginThrottle::Clock::time_point{} + seconds(1000);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(t.failed("10.0.0.1", t0 + seconds(i)));
  EXPECT_FALSE(t.refused("10.0.0.1", t0 + seconds(4)));
  EXPECT_TRUE(t.failed("10.0.0.1", t0 + seconds(4)));  // the fifth starts the refusal
  EXPECT_TRUE(t.refused("10.0.0.1", t0 + seconds(5)));
  EXPECT_FALSE(t.refused("10.0.0.2", t0 + seconds(5)));  // per address
  EXPECT_TRUE(t.refused("10.0.0.1", t0 + seconds(63)));
  EXPECT_FALSE(t.refused("10.0.0.1", t0 + seconds(64)));
}

TEST(LoginThrottle, OldFailuresAndACorrectLoginDoNotCount) {
  LoginThrottle t;
  const auto t0 = LoginThrottle::Clock::time_point{} + seconds(1000);
  // Failures spread over more than a minute never add up to five within one.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(t.failed("a", t0 + seconds(20 * i)));
  EXPECT_FALSE(t.refused("a", t0 + seconds(200)));
  for (int i = 0; i < 4; ++i) t.failed("b", t0);
  t.succeeded("b");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(t.failed("b", t0));
  EXPECT_FALSE(t.refused("b", t0));
}

}  // namespace
}  // namespace orva
