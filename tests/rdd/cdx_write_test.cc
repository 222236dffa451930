// Bags our code writes: page encoding against the reference's pages, bulk builds and tag
// headers against the fixtures, key maintenance against a model, tags added and dropped in
// an existing bag, free page reuse.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "cdx_test_util.h"
#include "common/coding.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every node page of every tag of the fixture, with its tag's key length and pad byte.
struct FixturePage {
  uint32_t offset;
  uint32_t keyLen;
  uint8_t pad;
};

std::vector<FixturePage> fixturePages(CdxTable& t) {
  std::vector<FixturePage> pages;
  for (size_t i = 0; i < t.bag->tagCount(); ++i) {
    CdxTag& tag = t.bag->tag(i);
    std::vector<uint32_t> pending{tag.header().root};
    while (!pending.empty()) {
      uint32_t p = pending.back();
      pending.pop_back();
      pages.push_back({p, tag.keyLen(), cdxPadByte(tag.keyType())});
      CdxNode& n = t.bag->store().node(p, tag.keyLen(), cdxPadByte(tag.keyType()));
      if (!n.leaf) pending.insert(pending.end(), n.children.begin(), n.children.end());
    }
  }
  return pages;
}

TEST(CdxWrite, EncodedPagesEqualTheReferencePages) {
  ScratchDir dir;
  CdxTable t(copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"}), dir.file("people_cdx.cdx"));
  auto bytes = readFile(fixture("people_cdx.cdx"));
  size_t leaves = 0, sameData = 0, pages = 0;
  for (const auto& p : fixturePages(t)) {
    ++pages;
    CdxNode n = cdxDecodeNode(bytes.data() + p.offset, p.keyLen, p.pad, "people_cdx.cdx");
    uint8_t out[kCdxPageSize];
    cdxEncodeNode(n, p.pad, out);
    // Unused bytes between the entries and the key data are not part of the format.
    size_t used = n.leaf ? kCdxLeafHeader + n.count() * out[23] : kCdxNodeHeader + n.count() * (p.keyLen + 8);
    size_t freeBytes = n.leaf ? getLe16(out + 12) : 0;
    ASSERT_EQ(std::memcmp(out, bytes.data() + p.offset, used), 0) << "page " << p.offset;
    // Key data: the reference may place fragments elsewhere after in-place edits; the
    // decoded keys must agree.
    CdxNode back = cdxDecodeNode(out, p.keyLen, p.pad, "ours");
    ASSERT_EQ(back.keys, n.keys) << "page " << p.offset;
    ASSERT_EQ(back.recNos, n.recNos) << "page " << p.offset;
    sameData += std::memcmp(out + used + freeBytes, bytes.data() + p.offset + used + freeBytes,
                            kCdxPageSize - used - freeBytes) == 0;
    leaves += n.leaf;
  }
  EXPECT_GT(leaves, 100u);
  // Pages the reference wrote in one go (bulk build) have our layout byte for byte.
  EXPECT_GT(sameData * 2, pages);
}

// A bag built by us from the fixture's records holds the same tags, the same header bytes
// (but for the root and free list) and walks like the reference's bag.
TEST(CdxWrite, BuiltBagEqualsTheReferenceBag) {
  ScratchDir dir;
  std::string dbf = copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"});
  auto manifest = readJson(fixture("people_cdx.json"));
  std::string ours = dir.file("ours.cdx");
  std::vector<uint32_t> refOffsets;
  {
    CdxTable ref(dbf, dir.file("people_cdx.cdx"));
    auto bag = CdxBag::create(ours, {});
    for (size_t i = 0; i < ref.bag->tagCount(); ++i) {
      CdxTag& r = ref.bag->tag(i);
      CdxTag& tag = bag->addTag({r.name(), r.keyExpr(), r.forExpr(), r.keyLen(), r.unique(), r.descending(), r.custom()});
      tag.setKeyType(r.keyType(), &ref.area->table().codepage());
      tag.build(ref.expectedEntries(i));
      refOffsets.push_back(r.headerOffset());
    }
    bag->flush();
  }
  CdxTable built(dbf, ours);
  auto refBytes = readFile(dir.file("people_cdx.cdx"));
  auto ourBytes = readFile(ours);
  ASSERT_EQ(built.bag->tagCount(), refOffsets.size());
  // Directory header: same options, signature, sizes and pool.
  EXPECT_EQ(std::memcmp(refBytes.data() + 12, ourBytes.data() + 12, kCdxHeaderSize - 12), 0);
  for (const auto& o : manifest.at("orders")) {
    size_t i = o.at("n").get<size_t>() - 1;
    CdxTag& tag = built.bag->tag(i);
    SCOPED_TRACE(tag.name());
    EXPECT_EQ(tag.name(), o.at("tag").get<std::string>());
    EXPECT_EQ(std::memcmp(refBytes.data() + refOffsets[i] + 12,
                          ourBytes.data() + tag.headerOffset() + 12, kCdxHeaderSize - 12), 0);
    EXPECT_EQ(tag.verify(), o.at("keycount").get<uint64_t>());
    if (!tag.unique()) {
      EXPECT_EQ(built.walk(i), o.at("recnos").get<std::vector<uint32_t>>());
      continue;
    }
    // A unique tag the reference maintained keeps the record that got a key first; a
    // build keeps the lowest. The keys agree.
    std::vector<std::string> ourKeys, refKeys;
    for (auto e = tag.first(); e; e = tag.next(*e)) ourKeys.push_back(e->key);
    for (uint32_t r : o.at("recnos").get<std::vector<uint32_t>>()) {
      built.area->goTo(r);
      refKeys.push_back(built.keys[i]->key(*built.area));
    }
    EXPECT_EQ(ourKeys, refKeys);
  }
}

// Random inserts and removes against a model; the tree stays valid, walks like the model
// both ways, survives a reopen and equals a fresh build of the model's pairs.
struct MaintenanceCase {
  const char* name;
  uint32_t keyLen;
  char keyType;
  bool unique;
  bool descending;
  int keySpace;  // distinct keys drawn from
};

class CdxMaintenance : public ::testing::TestWithParam<MaintenanceCase> {};

std::string makeKey(const MaintenanceCase& c, int k) {
  if (c.keyType == 'N') return cdxEncodeDouble(k - c.keySpace / 2);
  std::string s = "K" + std::to_string(k * 7919 % 100003);
  // Long shared prefixes and tails of pad bytes both happen in real keys.
  if (k % 3 == 0) s = std::string(c.keyLen / 2, 'A') + s;
  s.resize(c.keyLen, ' ');
  return s.substr(0, c.keyLen);
}

TEST_P(CdxMaintenance, TreeFollowsTheModel) {
  const MaintenanceCase c = GetParam();
  ScratchDir dir;
  std::string path = dir.file("m.cdx");
  std::set<std::pair<std::string, uint32_t>> model;
  std::mt19937 rng(42);
  {
    auto bag = CdxBag::create(path, {.cachedNodes = 64});  // a small cache forces write-back
    CdxTag& tag = bag->addTag({"T", "KEY", "", c.keyLen, c.unique, c.descending, false, false, c.keyType});
    auto keyTaken = [&](const std::string& k) {
      auto it = model.lower_bound({k, 0});
      return it != model.end() && it->first == k;
    };
    uint32_t nextRec = 1;
    for (int round = 0; round < 6; ++round) {
      for (int i = 0; i < 1500; ++i) {
        bool add = model.empty() || rng() % 100 < (round % 2 ? 35u : 75u);
        if (add) {
          std::string k = makeKey(c, static_cast<int>(rng() % static_cast<unsigned>(c.keySpace)));
          uint32_t rec = nextRec++;
          bool expected = !(c.unique && keyTaken(k));
          ASSERT_EQ(tag.insert(k, rec), expected);
          if (expected) model.insert({k, rec});
        } else {
          auto it = model.begin();
          std::advance(it, static_cast<long>(rng() % model.size()));
          ASSERT_TRUE(tag.remove(it->first, it->second));
          ASSERT_FALSE(tag.contains(it->first, it->second));
          model.erase(it);
        }
      }
      ASSERT_EQ(tag.verify(), model.size());
      ASSERT_EQ(tag.looseBounds(), 0u);
      ASSERT_EQ(tag.keyCount(), model.size());
      std::vector<std::pair<std::string, uint32_t>> walked;
      for (auto e = tag.first(); e; e = tag.next(*e)) walked.emplace_back(e->key, e->recNo);
      ASSERT_EQ(walked, std::vector(model.begin(), model.end()));
      std::vector<std::pair<std::string, uint32_t>> back;
      for (auto e = tag.last(); e; e = tag.prev(*e)) back.emplace_back(e->key, e->recNo);
      ASSERT_EQ(back, std::vector(model.rbegin(), model.rend()));
    }
    // Everything removed but a few: merges and root collapse.
    while (model.size() > 3) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_TRUE(tag.remove(it->first, it->second));
      model.erase(it);
    }
    ASSERT_EQ(tag.verify(), model.size());
    // Three short keys fit one leaf: the root collapsed back to it.
    if (c.keyLen <= 30) {
      EXPECT_TRUE(bag->store().node(tag.header().root, c.keyLen, cdxPadByte(c.keyType)).leaf);
    }
    bag->flush();
  }
  auto bag = CdxBag::open(path, {});
  ASSERT_EQ(bag->tagCount(), 1u);
  CdxTag& tag = bag->tag(0);
  tag.setKeyType(c.keyType, nullptr);
  EXPECT_EQ(tag.unique(), c.unique);
  EXPECT_EQ(tag.descending(), c.descending);
  EXPECT_EQ(tag.verify(), model.size());
  std::vector<std::pair<std::string, uint32_t>> walked;
  for (auto e = tag.first(); e; e = tag.next(*e)) walked.emplace_back(e->key, e->recNo);
  EXPECT_EQ(walked, std::vector(model.begin(), model.end()));
}

INSTANTIATE_TEST_SUITE_P(Keys, CdxMaintenance,
                         ::testing::Values(MaintenanceCase{"char30", 30, 'C', false, false, 400},
                                           MaintenanceCase{"char240", 240, 'C', false, false, 5000},
                                           MaintenanceCase{"num", 8, 'N', false, true, 50},
                                           MaintenanceCase{"uniqueChar", 12, 'C', true, false, 900},
                                           MaintenanceCase{"logical", 1, 'C', false, false, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CdxWrite, TagsAddedAndDroppedInAnExistingBag) {
  ScratchDir dir;
  std::string dbf = copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"});
  std::string cdx = dir.file("people_cdx.cdx");
  auto manifest = readJson(fixture("people_cdx.json"));
  uint64_t sizeBefore = std::filesystem::file_size(cdx);
  {
    CdxTable t(dbf, cdx);
    t.bag->deleteTag("CITYNAME");
    t.bag->deleteTag("age");
    t.bag->flush();  // freed pages are reused once the headers no longer point at them
    CdxTag& tag = t.bag->addTag({"CITYAGE", "CITY+STR(AGE,3)", "", 23});
    tag.setKeyType('C', &t.area->table().codepage());
    t.bindKeys();
    tag.build(t.expectedEntries(t.bag->indexOf(tag)));
    t.bag->flush();
  }
  // Pages of the dropped tags were reused.
  EXPECT_LE(std::filesystem::file_size(cdx), sizeBefore);
  CdxTable t(dbf, cdx);
  ASSERT_EQ(t.bag->tagCount(), manifest.at("orders").size() - 1);
  EXPECT_EQ(t.bag->findTag("AGE"), nullptr);
  EXPECT_EQ(t.bag->findTag("CITYNAME"), nullptr);
  for (const auto& o : manifest.at("orders")) {
    CdxTag* tag = t.bag->findTag(o.at("tag").get<std::string>());
    if (!tag) continue;
    SCOPED_TRACE(tag->name());
    EXPECT_EQ(t.walk(t.bag->indexOf(*tag)), o.at("recnos").get<std::vector<uint32_t>>());
    EXPECT_EQ(tag->verify(), o.at("keycount").get<uint64_t>());
  }
  CdxTag* added = t.bag->findTag("cityage");
  ASSERT_NE(added, nullptr);
  auto want = t.expectedEntries(t.bag->indexOf(*added));
  EXPECT_EQ(added->verify(), want.size());
  auto first = added->first();
  ASSERT_TRUE(first);
  // Ties by record number under the key order.
  std::vector<uint32_t> walked;
  for (auto e = added->first(); e; e = added->next(*e)) walked.push_back(e->recNo);
  std::stable_sort(want.begin(), want.end(), [](const CdxEntry& a, const CdxEntry& b) {
    return a.key != b.key ? a.key < b.key : a.recNo < b.recNo;
  });
  std::vector<uint32_t> expected;
  for (const auto& e : want) expected.push_back(e.recNo);
  EXPECT_EQ(walked, expected);
}

TEST(CdxWrite, ClearAllRebuildsADamagedBag) {
  ScratchDir dir;
  std::string dbf = copyWritable(dir, "types_cdx", {".dbf", ".fpt", ".cdx"});
  std::string cdx = dir.file("types_cdx.cdx");
  auto manifest = readJson(fixture("types_cdx.json"));
  {
    // Smash every tree page (the headers stay).
    CdxTable t(dbf, cdx);
    std::fstream f(cdx, std::ios::in | std::ios::out | std::ios::binary);
    for (size_t i = 0; i < t.bag->tagCount(); ++i) {
      f.seekp(t.bag->tag(i).header().root);
      std::string junk(kCdxPageSize, '\x5A');
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
  }
  {
    CdxTable t(dbf, cdx);
    EXPECT_THROW(t.bag->tag(0).verify(), DbError);
    t.bag->clearAll();
    for (size_t i = 0; i < t.bag->tagCount(); ++i) t.bag->tag(i).build(t.expectedEntries(i));
    t.bag->flush();
  }
  CdxTable again(dbf, cdx);
  for (const auto& o : manifest.at("orders")) {
    size_t i = o.at("n").get<size_t>() - 1;
    SCOPED_TRACE(o.at("tag").get<std::string>());
    EXPECT_EQ(again.bag->tag(i).name(), o.at("tag").get<std::string>());
    EXPECT_EQ(again.walk(i), o.at("recnos").get<std::vector<uint32_t>>());
  }
}

}  // namespace
}  // namespace orva::rdd::test
