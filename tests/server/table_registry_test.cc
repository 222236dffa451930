// The registry's own rules, without a server: area IDs, table records and their growth, the
// ordered record lists, and the structural-bag check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/registry/index_bags.h"
#include "server/registry/rec_list.h"
#include "server/registry/table_registry.h"

namespace orva {
namespace {

TEST(AreaIds, FreedIdsComeBackLastInFirstOutAndBadOnesChangeNothing) {
  createTableTable(10);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(orva_CreateAreaID());
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  orva_DelAreaID(3);
  orva_DelAreaID(5);
  orva_DelAreaID(0);    // refused: only logged
  orva_DelAreaID(999);  // never handed out: only logged
  EXPECT_EQ(orva_CreateAreaID(), 5u);
  EXPECT_EQ(orva_CreateAreaID(), 3u);
  EXPECT_EQ(orva_CreateAreaID(), 6u);
  // The stack grows past its first 100 entries.
  std::vector<uint32_t> many;
  for (int i = 0; i < 250; ++i) many.push_back(orva_CreateAreaID());
  for (uint32_t id : many) orva_DelAreaID(id);
  for (int i = 249; i >= 0; --i) EXPECT_EQ(orva_CreateAreaID(), many[static_cast<size_t>(i)]);
  EXPECT_EQ(orva_MakeAlias(42), "ORVA42");
  releaseTableTable();
}

TEST(TableRecords, GrowInBlocksWithoutMovingAndReuseFreeRecords) {
  createTableTable(2);
  const int a = orva_InitTable(orva_CreateAreaID(), "\\Sales.DBF", 0, true);
  const int b = orva_InitTable(orva_CreateAreaID(), "b.dbf", 1, false);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  TableRecord* first = &s_tables[0];
  const int c = orva_InitTable(orva_CreateAreaID(), "c.dbf", 0, false);  // all in use: +100
  EXPECT_EQ(c, 2);
  EXPECT_EQ(uiTablesAlloc, 102);
  EXPECT_EQ(&s_tables[0], first);
  EXPECT_EQ(*s_tables[0].tableName, "\\sales.dbf");
  uint32_t id = 0;
  EXPECT_EQ(orva_FindTable("\\SALES.dbf", 10, &id), 0);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(orva_FindTable("sales.dbf", 9, &id), -1);  // another spelling is another table
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(orva_InitTable(0, "x", 0, false), -1);
  EXPECT_EQ(orva_InitTable(9, "", 0, false), -1);
  orva_CloseTable(0);
  EXPECT_EQ(uiTablesCurr, 2);
  EXPECT_EQ(uiTablesMax, 3);
  EXPECT_EQ(orva_InitTable(orva_CreateAreaID(), "d.dbf", 0, false), 0);  // the freed record first
  EXPECT_EQ(s_tables[0].areaId, 1u);  // and the freed ID
  orva_CloseTable(-1);
  orva_CloseTable(5000);
  releaseTableTable();
}

TEST(RecList, AscendingWithoutDuplicates) {
  RecList l;
  for (uint32_t r : {5u, 1u, 9u, 5u, 4294967295u, 1u}) l.add(r);
  EXPECT_EQ(l.items(), (std::vector<uint32_t>{1, 5, 9, 4294967295u}));
  EXPECT_TRUE(l.contains(9));
  EXPECT_FALSE(l.contains(2));
  EXPECT_TRUE(l.remove(5));
  EXPECT_FALSE(l.remove(5));
  EXPECT_EQ(l.size(), 3u);
  l.clear();
  EXPECT_TRUE(l.empty());
}

TEST(BagCheck, ComparesTheStemsOfTheTwoNames) {
  struct Case {
    const char* table;
    const char* bag;
    int result;
  } cases[] = {
      {"\\sales.dbf", "sales.cdx", 0},  // the structural bag of a table named with its directory
      {"\\sub\\t.dbf", "t.cdx", 0},
      {"sales.dbf", "sales.cdx", 0},
      {"/data/sales.dbf", "/other/sales.cdx", 0},
      {"\\sales.dbf", "sales", 0},
      {"\\sales.dbf", "prices.cdx", 1},
      {"\\sales.dbf", "SALES.cdx", 1},    // case matters: the registry keeps both lower-cased
      {"\\sales.dbf", "sales2.cdx", 1},
  };
  for (const Case& k : cases) EXPECT_EQ(orva_BagCheck(k.table, k.bag), k.result) << k.table << " " << k.bag;
}

}  // namespace
}  // namespace orva
