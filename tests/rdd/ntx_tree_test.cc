// The NTX B-tree against a plain model: random inserts and removals (equal keys included)
// keep exactly the model's sequence, ties in insertion order, with a sound tree throughout,
// for page sizes from two keys to many.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "rdd/ntx_tag.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

std::vector<KeyEntry> stored(NtxTag& tag, bool backwards) {
  std::vector<KeyEntry> out;
  auto c = tag.cursor();
  for (bool ok = backwards ? c->last() : c->first(); ok; ok = backwards ? c->prev() : c->next())
    out.push_back({std::string(c->key()), c->recNo()});
  if (backwards) std::reverse(out.begin(), out.end());
  return out;
}

bool sameEntries(const std::vector<KeyEntry>& a, const std::vector<KeyEntry>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const KeyEntry& x, const KeyEntry& y) {
           return x.key == y.key && x.recNo == y.recNo;
         });
}

class NtxTree : public ::testing::TestWithParam<uint16_t> {};

TEST_P(NtxTree, RandomChangesKeepTheModelSequence) {
  const uint16_t keyLength = GetParam();
  ScratchDir dir;
  TagSpec spec;
  spec.name = "T";
  spec.keyExpr = "K";
  spec.keyType = 'C';
  spec.keyLength = keyLength;
  BagOpenOptions o;
  auto tag = NtxTag::create(dir.file("t.ntx"), spec, o);
  std::vector<KeyEntry> model;  // tree order; a new key after the equal ones
  std::mt19937 rng(keyLength);
  auto keyOf = [&](uint32_t v) {
    std::string k = std::to_string(v % 60);  // many equal keys
    k.resize(keyLength, ' ');
    return k;
  };
  uint32_t nextRec = 1;
  for (int step = 1; step <= 4000; ++step) {
    bool insert = model.empty() || rng() % 100 < (step < 2500 ? 65 : 30);
    if (insert) {
      std::string k = keyOf(rng());
      uint32_t rec = nextRec++;
      ASSERT_TRUE(tag->insert(k, rec));
      auto at = std::upper_bound(model.begin(), model.end(), k,
                                 [](const std::string& key, const KeyEntry& e) { return key < e.key; });
      model.insert(at, {k, rec});
    } else {
      size_t i = rng() % model.size();
      ASSERT_TRUE(tag->remove(model[i].key, model[i].recNo));
      model.erase(model.begin() + static_cast<long>(i));
    }
    if (step % 500 == 0 || step == 4000) {
      ASSERT_TRUE(sameEntries(stored(*tag, false), model)) << "step " << step;
      ASSERT_TRUE(sameEntries(stored(*tag, true), model)) << "step " << step;
      ASSERT_EQ(tag->verify(), model.size());
      ASSERT_EQ(tag->keyCount(), model.size());
    }
  }
  EXPECT_FALSE(tag->remove(keyOf(1), 999999));  // no such entry
  // Written, closed and read back: the same tree.
  tag->close();
  auto again = NtxTag::open(dir.file("t.ntx"), o);
  again->setKeyType('C');
  EXPECT_TRUE(sameEntries(stored(*again, false), model));
  EXPECT_EQ(again->verify(), model.size());
  // Ranks: the key of each rank, and the rank of each key.
  auto r = again->cursor();
  for (uint64_t i = 0; i < model.size(); i += 1 + model.size() / 200) {
    ASSERT_TRUE(again->goToRank(*r, i));
    EXPECT_EQ(r->recNo(), model[i].recNo);
    EXPECT_EQ(again->keysBefore(*r), i);
  }
  EXPECT_FALSE(again->goToRank(*r, model.size()));
  // Seeks: first and last of equal keys, prefix probes.
  auto c = again->cursor();
  for (uint32_t v = 0; v < 60; ++v) {
    std::string k = keyOf(v);
    auto first = std::lower_bound(model.begin(), model.end(), k, [](const KeyEntry& e, const std::string& key) { return e.key < key; });
    auto end = std::upper_bound(model.begin(), model.end(), k, [](const std::string& key, const KeyEntry& e) { return key < e.key; });
    bool any = first != end;
    ASSERT_EQ(c->seek(k, false), first != model.end());
    if (first != model.end()) {
      EXPECT_EQ(c->recNo(), first->recNo);
    }
    if (any) {
      ASSERT_TRUE(c->seek(k, true));
      EXPECT_EQ(c->recNo(), (end - 1)->recNo);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, NtxTree, ::testing::Values(uint16_t{4}, uint16_t{40}, uint16_t{256}));

}  // namespace
}  // namespace orva::rdd::test
