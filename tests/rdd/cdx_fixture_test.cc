// The reference driver's CDX bags read by ours: every tag's description, walk, key count and
// stored keys equal the manifests; the collated bags also walk and seek as the manifests
// through the work area (people_cdx's seeks and scopes: cdx_order_test).
#include <filesystem>

#include "cdx_test_util.h"
#include "order_test_util.h"
#include "rdd/order_set.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

// Reads the reference bags by two routes and holds both to the manifests. The table fixtures go
// straight to CdxBag and CdxTag through CdxTable, so descriptions, tree walks and stored key bytes
// are checked without the order layer. The codepage fixtures add the bag to a work area's OrderSet
// and then walk and seek there under the manifest's codepage. Their cases are not listed in the
// code but found by scanning the fixture directory.
std::string codepageFixture(const std::string& name) { return std::string(ORVA_FIXTURES_DIR) + "/codepage/" + name; }

class CdxTableFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(CdxTableFixture, TagsDescribeWalkAndCountAsTheManifest) {
  const std::string name = GetParam();
  auto manifest = readJson(fixture(name + ".json"));
  ScratchDir dir;
  std::string memo = name == "types_smt" ? ".smt" : ".fpt";
  CdxTable t(copyWritable(dir, name, {".dbf", memo, ".cdx"}), dir.file(name + ".cdx"));
  const auto& orders = manifest.at("orders");
  ASSERT_EQ(t.bag->tagCount(), orders.size());
  for (const auto& o : orders) {
    // The manifest counts orders from 1 and the bag from 0, so n = 1 is tag(0).
    size_t i = o.at("n").get<size_t>() - 1;
    CdxTag& tag = t.bag->tag(i);
    SCOPED_TRACE(tag.name());
    EXPECT_EQ(tag.name(), o.at("tag").get<std::string>());
    EXPECT_EQ(tag.keyExpr(), o.at("key").get<std::string>());
    EXPECT_EQ(tag.forExpr(), o.at("for").get<std::string>());
    EXPECT_EQ(tag.keyLen(), o.at("keysize").get<uint32_t>());
    EXPECT_EQ(tag.unique(), o.at("unique").get<bool>());
    EXPECT_EQ(tag.descending(), o.at("descending").get<bool>());
    EXPECT_EQ(tag.custom(), o.at("custom").get<bool>());
    EXPECT_EQ(std::string(1, tag.keyType()), o.at("keytype").get<std::string>());
    // CdxTable::walk goes backward through a descending tag, so this list is in the order's
    // direction, unlike the first/next loop below, which follows the tree.
    EXPECT_EQ(t.walk(i), o.at("recnos").get<std::vector<uint32_t>>());
    EXPECT_EQ(tag.keyCount(), o.at("keycount").get<uint64_t>());
    EXPECT_EQ(tag.verify(), o.at("keycount").get<uint64_t>());
    EXPECT_EQ(tag.looseBounds(), 0u);
    // Every stored key is the key our evaluator computes for its record.
    size_t mismatches = 0;
    // The evaluator reads the current record, so goTo has to come before key(). Mismatches are
    // counted, which gives one failure for a bad tag and not one per key.
    for (auto e = tag.first(); e; e = tag.next(*e)) {
      t.area->goTo(e->recNo);
      if (t.keys[i]->key(*t.area) != e->key) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdxTableFixture, ::testing::Values("people_cdx", "types_cdx", "types_smt"));

class CdxCodepageFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(CdxCodepageFixture, CollatedTagsWalkAndSeekAsTheManifest) {
  const std::string id = GetParam();
  auto manifest = readJson(codepageFixture("w_" + id + ".json"));
  const std::string cp = manifest.at("codepage");
  // The thread's codepage is set before the table opens, and the destructor puts the old one back
  // even when an ASSERT leaves the test early.
  CodepageScope scope(cp);
  ScratchDir dir;
  for (const char* ext : {".dbf", ".cdx"}) {
    std::filesystem::copy_file(codepageFixture("w_" + id + ext), dir.file("w" + std::string(ext)));
    // A copy can take over a read-only mode from the fixture, so owner write is added to whatever
    // mode it has.
    std::filesystem::permissions(dir.file("w" + std::string(ext)), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  TableOpenOptions oo;
  oo.driver = Driver::Cdx;
  oo.codepage = cp;
  auto area = DbfWorkArea::open(dir.file("w.dbf"), "W", oo);
  OrderSet& orders = OrderSet::attach(*area);
  orders.addBag(dir.file("w.cdx"));
  // The manifest gives a seek that ends at eof the record number after the last one: 11 for a
  // table of 10 records.
  const uint32_t phantom = area->lastRec() + 1;
  for (const auto& o : manifest.at("orders")) {
    // The manifest also holds cases of other drivers; they are skipped here and in the seeks.
    if (o.at("driver") != "DBFCDX") continue;
    SCOPED_TRACE(o.at("tag").get<std::string>());
    int n = orders.find(xbase::Value::string(o.at("tag").get<std::string>()));
    ASSERT_EQ(n, o.at("n").get<int>());
    orders.setFocus(n);
    EXPECT_EQ(area->orderInfo(DBOI_EXPRESSION).str(), o.at("key").get<std::string>());
    EXPECT_EQ(orders.keyCount(), o.at("keycount").get<uint64_t>());
    EXPECT_EQ(walk(*area), o.at("recnos").get<std::vector<uint32_t>>());
  }
  for (const auto& s : manifest.at("seeks")) {
    if (s.at("driver") != "DBFCDX") continue;
    SCOPED_TRACE(s.at("tag").get<std::string>() + " " + s.at("id").get<std::string>());
    orders.setFocus(orders.find(xbase::Value::string(s.at("tag").get<std::string>())));
    ExactOn exact(s.at("exact").get<bool>());
    bool found = area->seek(xbase::Value::string(fromHex(s.at("key_hex"))), s.at("soft").get<bool>(),
                            s.at("last").get<bool>());
    EXPECT_EQ(found, s.at("found").get<bool>());
    EXPECT_EQ(area->eof(), s.at("eof").get<bool>());
    EXPECT_EQ(area->eof() ? phantom : area->recno(), s.at("recno").get<uint32_t>());
    // At eof there is no current key to compare, and the manifest may give null for it. Keys are
    // kept in hex because codepage bytes need not be valid JSON text.
    if (!area->eof() && !s.at("key_at_hex").is_null()) {
      EXPECT_EQ(area->orderInfo(DBOI_KEYVAL).str(), fromHex(s.at("key_at_hex")));
    }
  }
}

// Takes the id out of each bag's file name by dropping "w_" and ".cdx", six characters in all:
// w_abc.cdx has 9, so 3 are kept from position 2, giving abc.
std::vector<std::string> codepageIds() {
  std::vector<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ORVA_FIXTURES_DIR) + "/codepage")) {
    std::string f = e.path().filename().string();
    if (f.starts_with("w_") && f.ends_with(".cdx")) ids.push_back(f.substr(2, f.size() - 6));
  }
  // A directory is listed in no fixed order; sorting gives the test cases a stable one.
  std::sort(ids.begin(), ids.end());
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Codepages, CdxCodepageFixture, ::testing::ValuesIn(codepageIds()));

}  // namespace
}  // namespace orva::rdd::test
