// orva-dbu on copies of the golden CDX tables: the structural bag's orders in dump, seek and
// walk against the manifests, index into the structural bag, reindex and check.
#include <gtest/gtest.h>

#include "cdx_test_util.h"
#include "dbu_runner.h"
#include "order_test_util.h"

namespace orva::rdd::test {
namespace {

// Runs the dbu tool on scratch copies of the golden tables and holds its exit status and JSON
// output to the manifest stored beside each fixture. The parameterised suite compares the whole
// dump of a table's orders, while the seek and walk test takes samples of the people manifest. The
// last test changes one bag step by step through index, reindex and a damaged page, so its steps
// depend on their order. Each test copies its files into a ScratchDir of its own, so none sees
// another's changes.
class CdxDbuDump : public ::testing::TestWithParam<std::string> {};

TEST_P(CdxDbuDump, ListsTheStructuralOrdersAsTheManifest) {
  const std::string name = GetParam();
  ScratchDir dir;
  // types_smt has its memo in an .smt file and the other two in .fpt; the copy is asked for by
  // extension, so the right one must be named.
  std::string memo = name == "types_smt" ? ".smt" : ".fpt";
  std::string table = copyWritable(dir, name, {".dbf", memo, ".cdx"});
  auto m = readJson(fixture(name + ".json"));
  Dbu r = dbu("dump " + table);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
  auto got = nlohmann::json::parse(r.out);
  // The loop below runs over the dump's size and indexes the manifest with it, so unequal sizes
  // must stop the test here.
  ASSERT_EQ(got["orders"].size(), m["orders"].size());
  for (size_t i = 0; i < got["orders"].size(); ++i) {
    nlohmann::json want = m["orders"][i];
    want.erase("check");
    std::vector<std::string> diffs;
    compareJson(got["orders"][i], want, "orders[" + std::to_string(i) + "]", diffs);
    EXPECT_TRUE(diffs.empty()) << joinDiffs(diffs);
  }
  r = dbu("check " + table);
  EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdxDbuDump, ::testing::Values("people_cdx", "types_cdx", "types_smt"));

TEST(CdxDbu, SeekAndWalkAnswerAsTheManifest) {
  ScratchDir dir;
  std::string table = copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"});
  auto m = readJson(fixture("people_cdx.json"));
  // Takes seeks 0, 7, 14 and so on; cdx_order_test runs the full list through the work area.
  for (size_t i = 0; i < m["seeks"].size(); i += 7) {
    const auto& s = m["seeks"][i];
    SCOPED_TRACE(s["id"].get<std::string>());
    std::string args = "seek " + table + " --tag " + s["tag"].get<std::string>() + keyArgs(s["key"], "--key") +
                       (s["soft"].get<bool>() ? " --soft" : "") + (s["last"].get<bool>() ? " --last" : "") +
                       (s["deleted_on"].get<bool>() ? " --deleted-on" : "");
    Dbu r = dbu(args);
    ASSERT_EQ(r.status, 0) << r.out;
    // The whole object is compared, so a member too many or too few in the output fails as well as
    // a wrong value.
    nlohmann::json want = {{"found", s["found"]}, {"eof", s["eof"]}, {"bof", s["bof"]}, {"recno", s["recno"]}};
    EXPECT_EQ(nlohmann::json::parse(r.out), want);
  }
  for (size_t i = 0; i < m["scopes"].size(); i += 3) {
    const auto& s = m["scopes"][i];
    SCOPED_TRACE(s["id"].get<std::string>());
    std::string args = "walk " + table + " --tag " + s["tag"].get<std::string>() +
                       (s["top"].is_null() ? "" : keyArgs(s["top"], "--top")) +
                       (s["bottom"].is_null() ? "" : keyArgs(s["bottom"], "--bottom")) +
                       (s["deleted_on"].get<bool>() ? " --deleted-on" : "");
    Dbu r = dbu(args);
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json want = {{"keycount", s["keycount"]}, {"gobottom_recno", s["gobottom_recno"]}, {"recnos", s["recnos"]}};
    EXPECT_EQ(nlohmann::json::parse(r.out), want);
  }
}

TEST(CdxDbu, IndexIntoTheStructuralBagReindexAndCheck) {
  ScratchDir dir;
  std::string table = copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"});
  Dbu r = dbu("index " + table + " --tag agename --key 'STR(AGE,3)+NAME' --for 'AGE > 30' --descend");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("people_cdx.cdx"), std::string::npos) << r.out;
  r = dbu("walk " + table + " --tag AGENAME");
  ASSERT_EQ(r.status, 0) << r.out;
  auto walked = nlohmann::json::parse(r.out);
  // The lower bound keeps the comparison after the reindex from passing on two empty walks.
  EXPECT_GT(walked["keycount"].get<int>(), 1000);
  r = dbu("reindex " + table);
  ASSERT_EQ(r.status, 0) << r.out;
  // The fixture's ten orders and the new AGENAME make eleven.
  EXPECT_NE(r.out.find("rebuilt 11 orders"), std::string::npos) << r.out;
  r = dbu("walk " + table + " --tag AGENAME");
  EXPECT_EQ(nlohmann::json::parse(r.out), walked);
  r = dbu("check " + table);
  EXPECT_EQ(r.status, 0) << r.out;
  // A key byte changed on disk: check names the order and fails.
  {
    auto bag = CdxBag::open(dir.file("people_cdx.cdx"), {});
    CdxTag* tag = bag->findTag("NAME");
    ASSERT_NE(tag, nullptr);
    // The descent takes children[0] until it meets a leaf, so leaf ends as the file offset of the
    // page with the tag's lowest keys. A root that is itself a leaf is used as it is.
    uint32_t leaf = tag->header().root;
    while (!bag->store().node(leaf, tag->keyLen(), ' ').leaf) leaf = bag->store().node(leaf, tag->keyLen(), ' ').children[0];
    bag->close();
    PosixFile f;
    ASSERT_EQ(f.open(dir.file("people_cdx.cdx"), false), 0);
    uint8_t page[kCdxPageSize];
    f.readExact(leaf, page, sizeof page);
    // XOR flips one bit, so the byte differs whatever it held: 0x41 would become 0x40.
    page[kCdxPageSize - 1] ^= 0x01;  // a byte of the first key's data
    f.writeAt(leaf, page, sizeof page);
  }
  // The same command passed just before the edit, so a failure now comes from the changed byte.
  r = dbu("check " + table);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("order NAME:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orva::rdd::test
