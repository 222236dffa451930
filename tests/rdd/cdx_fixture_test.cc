// The reference driver's CDX bags read by ours: every tag's description, walk, key count,
// stored keys, seeks and scopes equal the manifests.
#include <filesystem>

#include "cdx_test_util.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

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
    EXPECT_EQ(t.walk(i), o.at("recnos").get<std::vector<uint32_t>>());
    EXPECT_EQ(tag.keyCount(), o.at("keycount").get<uint64_t>());
    EXPECT_EQ(tag.verify(), o.at("keycount").get<uint64_t>());
    EXPECT_EQ(tag.looseBounds(), 0u);
    // Every stored key is the key our evaluator computes for its record.
    size_t mismatches = 0;
    for (auto e = tag.first(); e; e = tag.next(*e)) {
      t.area->goTo(e->recNo);
      if (t.keys[i]->key(*t.area) != e->key) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdxTableFixture, ::testing::Values("people_cdx", "types_cdx", "types_smt"));

TEST(CdxFixture, PeopleSeeksAsTheManifest) {
  auto manifest = readJson(fixture("people_cdx.json"));
  ScratchDir dir;
  CdxTable t(copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"}), dir.file("people_cdx.cdx"));
  const uint32_t phantom = t.area->lastRec() + 1;
  for (const auto& s : manifest.at("seeks")) {
    SCOPED_TRACE(s.at("id").get<std::string>());
    CdxTag* tag = t.bag->findTag(s.at("tag").get<std::string>());
    ASSERT_NE(tag, nullptr);
    CdxOrderView view(*tag);
    if (s.at("deleted_on").get<bool>()) view.setVisible([&](uint32_t r) { return !t.isDeleted(r); });
    std::string key = cdxEncodeKey(manifestValue(s.at("key")), tag->keyType(), tag->keyLen(), true);
    auto r = view.seek(key, s.at("soft").get<bool>(), s.at("last").get<bool>());
    EXPECT_EQ(r.found, s.at("found").get<bool>());
    EXPECT_EQ(!r.entry, s.at("eof").get<bool>());
    EXPECT_EQ(r.entry ? r.entry->recNo : phantom, s.at("recno").get<uint32_t>());
  }
}

TEST(CdxFixture, PeopleScopesAsTheManifest) {
  auto manifest = readJson(fixture("people_cdx.json"));
  ScratchDir dir;
  CdxTable t(copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"}), dir.file("people_cdx.cdx"));
  const uint32_t phantom = t.area->lastRec() + 1;
  for (const auto& s : manifest.at("scopes")) {
    SCOPED_TRACE(s.at("id").get<std::string>());
    CdxTag* tag = t.bag->findTag(s.at("tag").get<std::string>());
    ASSERT_NE(tag, nullptr);
    CdxOrderView view(*tag);
    auto bound = [&](const nlohmann::json& b) -> std::optional<std::string> {
      if (b.is_null()) return std::nullopt;
      return cdxEncodeKey(manifestValue(b), tag->keyType(), tag->keyLen(), true);
    };
    view.setScope(bound(s.at("top")), bound(s.at("bottom")));
    if (s.at("deleted_on").get<bool>()) view.setVisible([&](uint32_t r) { return !t.isDeleted(r); });
    EXPECT_EQ(view.keyCount(), s.at("keycount").get<uint64_t>());
    EXPECT_EQ(t.walk(view), s.at("recnos").get<std::vector<uint32_t>>());
    auto last = view.last();
    EXPECT_EQ(last ? last->recNo : phantom, s.at("gobottom_recno").get<uint32_t>());
  }
}

class CdxCodepageFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(CdxCodepageFixture, CollatedTagsWalkAndSeekAsTheManifest) {
  const std::string id = GetParam();
  auto manifest = readJson(codepageFixture("w_" + id + ".json"));
  const std::string cp = manifest.at("codepage");
  CodepageScope scope(cp);
  ScratchDir dir;
  for (const char* ext : {".dbf", ".cdx"}) {
    std::filesystem::copy_file(codepageFixture("w_" + id + ext), dir.file("w" + std::string(ext)));
    std::filesystem::permissions(dir.file("w" + std::string(ext)), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  CdxTable t(dir.file("w.dbf"), dir.file("w.cdx"), cp);
  const uint32_t phantom = t.area->lastRec() + 1;
  for (const auto& o : manifest.at("orders")) {
    if (o.at("driver") != "DBFCDX") continue;
    SCOPED_TRACE(o.at("tag").get<std::string>());
    CdxTag* tag = t.bag->findTag(o.at("tag").get<std::string>());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(t.bag->indexOf(*tag) + 1, o.at("n").get<size_t>());
    EXPECT_EQ(tag->keyExpr(), o.at("key").get<std::string>());
    EXPECT_EQ(tag->keyCount(), o.at("keycount").get<uint64_t>());
    EXPECT_EQ(t.walk(t.bag->indexOf(*tag)), o.at("recnos").get<std::vector<uint32_t>>());
  }
  for (const auto& s : manifest.at("seeks")) {
    if (s.at("driver") != "DBFCDX") continue;
    SCOPED_TRACE(s.at("tag").get<std::string>() + " " + s.at("id").get<std::string>());
    CdxTag* tag = t.bag->findTag(s.at("tag").get<std::string>());
    ASSERT_NE(tag, nullptr);
    CdxOrderView view(*tag);
    auto r = view.seek(fromHex(s.at("key_hex")), s.at("soft").get<bool>(), s.at("last").get<bool>());
    EXPECT_EQ(r.found, s.at("found").get<bool>());
    EXPECT_EQ(!r.entry, s.at("eof").get<bool>());
    EXPECT_EQ(r.entry ? r.entry->recNo : phantom, s.at("recno").get<uint32_t>());
    if (r.entry && !s.at("key_at_hex").is_null()) {
      EXPECT_EQ(r.entry->key, fromHex(s.at("key_at_hex")));
    }
  }
}

std::vector<std::string> codepageIds() {
  std::vector<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ORVA_FIXTURES_DIR) + "/codepage")) {
    std::string f = e.path().filename().string();
    if (f.starts_with("w_") && f.ends_with(".cdx")) ids.push_back(f.substr(2, f.size() - 6));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Codepages, CdxCodepageFixture, ::testing::ValuesIn(codepageIds()));

}  // namespace
}  // namespace orva::rdd::test
