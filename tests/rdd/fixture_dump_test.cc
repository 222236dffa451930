// orva-dbu dump of every golden table equals the reference runtime's manifest.
#include <gtest/gtest.h>

#include "test_util.h"

namespace orva::rdd::test {
namespace {

// For each golden table the program's dump is parsed as JSON and compared, section by section,
// with the manifest stored beside the table. The manifest itself decides whether the raw form of
// the dump is requested. Differences from all sections are collected first, so one failure shows
// them together.
struct FixtureCase {
  const char* table;  // without .dbf, relative to fixtures/tables
};

class FixtureDump : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureDump, DumpEqualsManifest) {
  std::string name = GetParam().table;
  nlohmann::json want = readJson(fixture(name + ".json"));
  // The first record stands for the whole table; a manifest without records asks for the plain
  // dump.
  bool raw = want["records"].size() > 0 && want["records"][0].contains("del_byte");
  int status = 0;
  std::string out = runCommand(std::string(ORVA_BIN_DIR) + "/orva-dbu dump " + (raw ? "--raw " : "") +
                                   fixture(name + ".dbf"),
                               &status);
  ASSERT_EQ(status, 0) << out;
  nlohmann::json got = nlohmann::json::parse(out);
  std::vector<std::string> diffs;
  // Sections outside this list are not compared. A section missing from either document reads as
  // null.
  for (const char* key : {"file", "driver", "header", "table_info", "fields_raw", "struct", "memo", "records"})
    compareJson(got[key], want[key], key, diffs);
  EXPECT_TRUE(diffs.empty()) << joinDiffs(diffs);
}

INSTANTIATE_TEST_SUITE_P(
    AllTables, FixtureDump,
    ::testing::Values(FixtureCase{"types_cdx"}, FixtureCase{"types_ntx"}, FixtureCase{"types_smt"},
                      FixtureCase{"people_cdx"}, FixtureCase{"people_ntx"}, FixtureCase{"memo_variants/memo_dbt"},
                      FixtureCase{"memo_variants/memo_fpt"}, FixtureCase{"memo_variants/memo_fpt32"},
                      FixtureCase{"memo_variants/memo_fpt512"}, FixtureCase{"memo_variants/memo_smt"},
                      FixtureCase{"memo_variants/memo_smt32"}),
    [](const auto& param) {
      // Test names may not contain a slash, so "memo_variants/memo_dbt" becomes
      // "memo_variants_memo_dbt".
      std::string n = param.param.table;
      for (auto& c : n)
        if (c == '/') c = '_';
      return n;
    });

}  // namespace
}  // namespace orva::rdd::test
