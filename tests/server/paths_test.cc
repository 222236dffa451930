/*
 * Checks how a name sent by a client becomes a path under pDataPath and which names are refused.
 * pDataPath is shared state, so each test sets it before its calls and resets it afterwards.
 */
#include "server/paths.h"

#include <gtest/gtest.h>

#include "server/options.h"

namespace orva {
namespace {

TEST(DataPath, MapsClientNamesIntoTheDataDirectory) {
  struct Case {
    std::optional<std::string> dataDir;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/srv/data", "cust.dbf", "/srv/data/cust.dbf"},
      {"/srv/data/", "\\sub\\cust.dbf", "/srv/data/sub/cust.dbf"},
      {"/srv/data", "c:\\app\\cust.dbf", "/srv/data/app/cust.dbf"},
      {"/srv/data", "//x.dbf", "/srv/data/x.dbf"},
      {std::nullopt, "\\sub/cust.dbf", "sub/cust.dbf"},
      {std::nullopt, "c:/abs.dbf", "c:/abs.dbf"},
      {"/srv/data", "", ""},
      {"/srv/data", "a..b.dbf", "/srv/data/a..b.dbf"},
  };
  for (const Case& c : cases) {
    pDataPath = c.dataDir;
    // The old text shows that an empty name clears the result.
    std::string out = "stale";
    EXPECT_TRUE(orva_DataPath(c.name, out)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  pDataPath.reset();
}

TEST(DataPath, RefusesNamesThatClimbOut) {
  pDataPath = "/srv/data";
  // Backslashes separate components here too; a..b.dbf passes above because its dots are not a
  // component of their own.
  for (const char* name : {"../etc/passwd", "sub/../../x", "..", "a\\..\\..\\b"}) {
    std::string out;
    EXPECT_FALSE(orva_DataPath(name, out)) << name;
    EXPECT_EQ(out, "");
  }
  pDataPath.reset();
}

}  // namespace
}  // namespace orva
