// orva-dbu's order commands on copies of the golden tables under each driver: dump's orders
// and check, seek and walk against the manifests, index, reindex and a damaged bag found by
// check. NTX tables keep one bag per order (given with --index), CDX tables the structural bag.
#include <gtest/gtest.h>

#include "cdx_test_util.h"
#include "common/coding.h"
#include "dbu_runner.h"
#include "order_test_util.h"
#include "rdd/posix_file.h"

namespace orva::rdd::test {
namespace {

const char* kPeopleNtxBags[] = {"name", "age", "born", "act", "saldesc", "cityname", "ucity", "adults", "mixed", "id"};

struct DbuCase {
  const char* name;     // the fixture table
  const char* memoExt;
  Driver driver;
};

// A writable copy of a fixture table with its bags; `indexArgs` names the bags that do not
// open with the table.
struct TableCopy {
  ScratchDir dir;
  std::string table;
  std::string indexArgs;
  explicit TableCopy(const DbuCase& c) {
    if (c.driver == Driver::Cdx) {
      table = copyWritable(dir, c.name, {".dbf", c.memoExt, ".cdx"});
      return;
    }
    table = copyWritable(dir, c.name, {".dbf", c.memoExt});
    for (const char* b : kPeopleNtxBags) {
      std::filesystem::copy_file(fixture(std::string(b) + ".ntx"), dir.file(std::string(b) + ".ntx"));
      indexArgs += " --index " + dir.file(std::string(b) + ".ntx");
    }
  }
};

std::string caseName(const ::testing::TestParamInfo<DbuCase>& p) { return p.param.name; }

class IndexDbuDump : public ::testing::TestWithParam<DbuCase> {};

TEST_P(IndexDbuDump, ListsTheOrdersAsTheManifestAndChecksClean) {
  const DbuCase& c = GetParam();
  TableCopy t(c);
  auto m = readJson(fixture(std::string(c.name) + ".json"));
  Dbu r = dbu("dump " + t.table + t.indexArgs);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
  auto got = nlohmann::json::parse(r.out);
  ASSERT_EQ(got["orders"].size(), m["orders"].size());
  for (size_t i = 0; i < got["orders"].size(); ++i) {
    nlohmann::json want = m["orders"][i];
    want.erase("check");
    std::vector<std::string> diffs;
    compareJson(got["orders"][i], want, "orders[" + std::to_string(i) + "]", diffs);
    EXPECT_TRUE(diffs.empty()) << joinDiffs(diffs);
  }
  r = dbu("check " + t.table + t.indexArgs);
  EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IndexDbuDump,
                         ::testing::Values(DbuCase{"people_ntx", ".dbt", Driver::Ntx},
                                           DbuCase{"people_cdx", ".fpt", Driver::Cdx},
                                           DbuCase{"types_cdx", ".fpt", Driver::Cdx},
                                           DbuCase{"types_smt", ".smt", Driver::Cdx}),
                         caseName);

class IndexDbuSeek : public ::testing::TestWithParam<DbuCase> {};

TEST_P(IndexDbuSeek, SeekAndWalkAnswerAsTheManifest) {
  const DbuCase& c = GetParam();
  TableCopy t(c);
  auto m = readJson(fixture(std::string(c.name) + ".json"));
  // A sample of the seeks (each one starts the program) and every scope.
  for (size_t i = 0; i < m["seeks"].size(); i += 7) {
    const auto& s = m["seeks"][i];
    SCOPED_TRACE(s["id"].get<std::string>());
    std::string args = "seek " + t.table + t.indexArgs + " --tag " + s["tag"].get<std::string>() +
                       keyArgs(s["key"], "--key") + (s["soft"].get<bool>() ? " --soft" : "") +
                       (s["last"].get<bool>() ? " --last" : "") + (s["deleted_on"].get<bool>() ? " --deleted-on" : "");
    Dbu r = dbu(args);
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json want = {{"found", s["found"]}, {"eof", s["eof"]}, {"bof", s["bof"]}, {"recno", s["recno"]}};
    EXPECT_EQ(nlohmann::json::parse(r.out), want);
  }
  for (const auto& s : m["scopes"]) {
    SCOPED_TRACE(s["id"].get<std::string>());
    std::string args = "walk " + t.table + t.indexArgs + " --tag " + s["tag"].get<std::string>() +
                       (s["top"].is_null() ? "" : keyArgs(s["top"], "--top")) +
                       (s["bottom"].is_null() ? "" : keyArgs(s["bottom"], "--bottom")) +
                       (s["deleted_on"].get<bool>() ? " --deleted-on" : "");
    Dbu r = dbu(args);
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json want = {{"keycount", s["keycount"]}, {"gobottom_recno", s["gobottom_recno"]}, {"recnos", s["recnos"]}};
    EXPECT_EQ(nlohmann::json::parse(r.out), want);
  }
}

INSTANTIATE_TEST_SUITE_P(People, IndexDbuSeek,
                         ::testing::Values(DbuCase{"people_ntx", ".dbt", Driver::Ntx},
                                           DbuCase{"people_cdx", ".fpt", Driver::Cdx}),
                         caseName);

// Where each format puts a new order and how a key byte of its first leaf is damaged differ;
// the commands and what check says of the damage do not.
TEST(IndexDbu, NtxIndexReindexAndCheck) {
  TableCopy t({"people_ntx", ".dbt", Driver::Ntx});
  Dbu r = dbu("index " + t.table + " --tag agename --key 'STR(AGE,3)+NAME' --for 'AGE > 30' --descend");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string bag = t.dir.file("agename.ntx");
  r = dbu("walk " + t.table + " --index " + bag + " --tag AGENAME");
  ASSERT_EQ(r.status, 0) << r.out;
  auto walked = nlohmann::json::parse(r.out);
  r = dbu("reindex " + t.table + " --index " + bag);
  ASSERT_EQ(r.status, 0) << r.out;
  r = dbu("walk " + t.table + " --index " + bag + " --tag AGENAME");
  EXPECT_EQ(nlohmann::json::parse(r.out), walked);
  r = dbu("check " + t.table + " --index " + bag);
  EXPECT_EQ(r.status, 0) << r.out;
  // A stored key changed on disk: check names the order and fails.
  std::string name = t.dir.file("name.ntx");
  {
    PosixFile f;
    ASSERT_EQ(f.open(name, false), 0);
    uint8_t page[1024];
    f.readExact(1024, page, sizeof page);
    uint16_t item = getLe16(page + 2);
    page[item + 9] ^= 0x01;  // a byte of the first key
    f.writeAt(1024, page, sizeof page);
  }
  r = dbu("check " + t.table + " --index " + name);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("order NAME:"), std::string::npos) << r.out;
  r = dbu("seek " + t.table + " --index " + name + " --tag NOSUCH --key X");
  EXPECT_NE(r.status, 0);
}

TEST(IndexDbu, CdxIndexIntoTheStructuralBagReindexAndCheck) {
  TableCopy t({"people_cdx", ".fpt", Driver::Cdx});
  Dbu r = dbu("index " + t.table + " --tag agename --key 'STR(AGE,3)+NAME' --for 'AGE > 30' --descend");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("people_cdx.cdx"), std::string::npos) << r.out;
  r = dbu("walk " + t.table + " --tag AGENAME");
  ASSERT_EQ(r.status, 0) << r.out;
  auto walked = nlohmann::json::parse(r.out);
  EXPECT_GT(walked["keycount"].get<int>(), 1000);
  r = dbu("reindex " + t.table);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("rebuilt 11 orders"), std::string::npos) << r.out;
  r = dbu("walk " + t.table + " --tag AGENAME");
  EXPECT_EQ(nlohmann::json::parse(r.out), walked);
  r = dbu("check " + t.table);
  EXPECT_EQ(r.status, 0) << r.out;
  // A key byte changed on disk: check names the order and fails.
  {
    auto bag = CdxBag::open(t.dir.file("people_cdx.cdx"), {});
    CdxTag* tag = bag->findTag("NAME");
    ASSERT_NE(tag, nullptr);
    uint32_t leaf = tag->header().root;
    while (!bag->store().node(leaf, tag->keyLen(), ' ').leaf) leaf = bag->store().node(leaf, tag->keyLen(), ' ').children[0];
    bag->close();
    PosixFile f;
    ASSERT_EQ(f.open(t.dir.file("people_cdx.cdx"), false), 0);
    uint8_t page[kCdxPageSize];
    f.readExact(leaf, page, sizeof page);
    page[kCdxPageSize - 1] ^= 0x01;  // a byte of the first key's data
    f.writeAt(leaf, page, sizeof page);
  }
  r = dbu("check " + t.table);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("order NAME:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orva::rdd::test
