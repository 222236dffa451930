/*
 * Checks that a StableTable grows without moving its records, that new records start zeroed, and
 * that growth stops at the maximum in the template argument.
 */
#include "server/registry/stable_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace orva {
namespace {

struct Rec {
  int value;
};

TEST(StableTable, GrowthKeepsRecordsInPlaceAndZeroesNewOnes) {
  StableTable<Rec, 200> t;
  // Starts with 11 records and adds 50 per growth: 11, 61, 111, 161. The next step would be 211,
  // above 200.
  t.create(11, 50);
  ASSERT_EQ(t.size(), 11u);
  std::vector<Rec*> before;
  for (size_t i = 0; i < t.size(); ++i) {
    Rec* r = t.at(i);
    ASSERT_NE(r, nullptr);
    r->value = static_cast<int>(i) + 1;
    before.push_back(r);
  }
  ASSERT_TRUE(t.grow());
  ASSERT_TRUE(t.grow());
  EXPECT_EQ(t.size(), 111u);
  for (size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(t.at(i), before[i]);
    EXPECT_EQ(before[i]->value, static_cast<int>(i) + 1);
  }
  for (size_t i = 11; i < 111; ++i) {
    const Rec* r = t.at(i);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value, 0);
  }
  EXPECT_EQ(t.at(111), nullptr);
  EXPECT_TRUE(t.grow());   // 161
  EXPECT_FALSE(t.grow());  // 211 would pass the maximum
  EXPECT_EQ(t.size(), 161u);
}

}  // namespace
}  // namespace orva
