/*
 * Pins the conversions between day numbers, calendar dates and date texts, with 0 standing for the
 * empty date throughout. Formatting depends on per-thread settings, so the test that changes them
 * restores them through a guard.
 */
#include <gtest/gtest.h>

#include "xbase/date.h"
#include "xbase/settings.h"

namespace orva::xbase {
namespace {

// Holds a copy of the settings and writes it back on destruction, so an early exit cannot leak a
// changed format into later tests.
struct SettingsGuard {
  ThreadSettings saved = threadSettings();
  ~SettingsGuard() { threadSettings() = saved; }
};

TEST(Date, JulianRoundTrip) {
  EXPECT_EQ(julianFromCivil(2024, 1, 31), 2460341);
  EXPECT_EQ(julianFromCivil(0, 1, 1), 1721060);
  EXPECT_EQ(julianFromCivil(2024, 2, 30), 0);
  const CivilDate c = civilFromJulian(2460341);
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 31);
  EXPECT_EQ(dtos(4920682), "87600408");
  // Day 1 lies before 1721060, the first day of year 0, and gives zeros; the empty date gives
  // eight blanks.
  EXPECT_EQ(dtos(1), "00000000");
  EXPECT_EQ(dtos(0), "        ");
}

TEST(Date, StodRules) {
  EXPECT_EQ(stod("20240131"), 2460341);
  EXPECT_EQ(stod(""), 0);
  EXPECT_EQ(stod("2024013"), 0);
  EXPECT_EQ(stod("20241301"), 0);
}

TEST(Date, DtocFormats) {
  SettingsGuard g;
  threadSettings() = ThreadSettings();
  EXPECT_EQ(dtoc(2460341), "01/31/24");
  EXPECT_EQ(dtoc(0), "  /  /  ");
  setCentury(true);
  EXPECT_EQ(dtoc(2460341), "01/31/2024");
  EXPECT_EQ(dtoc(0), "  /  /    ");
  setDateFormat("yyyy-mm-dd");
  EXPECT_EQ(dtoc(2460341), "2024-01-31");
  setDateFormat("dd.mm.yyyy");
  EXPECT_EQ(dtoc(2460341), "31.01.2024");
  EXPECT_EQ(formatDate(2460341, "yy.mm.dd"), "24.01.31");
}

TEST(Date, CtodWithEpoch) {
  EXPECT_EQ(ctod("01/31/24", "mm/dd/yy", 1900), julianFromCivil(1924, 1, 31));
  EXPECT_EQ(ctod("1/2/3", "mm/dd/yy", 1900), julianFromCivil(1903, 1, 2));
  // The epoch starts a hundred-year window: with 1950, year 49 would fall before it and becomes
  // 2049, while 50 becomes 1950.
  EXPECT_EQ(ctod("01/31/49", "mm/dd/yy", 1950), julianFromCivil(2049, 1, 31));
  EXPECT_EQ(ctod("01/31/50", "mm/dd/yy", 1950), julianFromCivil(1950, 1, 31));
  EXPECT_EQ(ctod("31/01/24", "yy/mm/dd", 1900), julianFromCivil(1931, 1, 24));
  EXPECT_EQ(ctod("", "mm/dd/yy", 1900), 0);
  // With epoch 1900 the year is 1923, which has no 29 February.
  EXPECT_EQ(ctod("02/29/23", "mm/dd/yy", 1900), 0);
}

TEST(Date, Dow) {
  EXPECT_EQ(dow(2460341), 4);  // Wednesday
  EXPECT_EQ(dayName(4), "Wednesday");
  EXPECT_EQ(dow(julianFromCivil(2024, 1, 1)), 2);
}

}  // namespace
}  // namespace orva::xbase
