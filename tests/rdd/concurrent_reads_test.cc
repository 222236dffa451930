// Many reader threads on one table's stores at once, no writer: the page cache, the memo
// file and the index tags, each sized so small that readers evict what others still walk.
// Every thread's answers must equal what one thread alone reads.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rdd/cdx_bag.h"
#include "rdd/cdx_order_bag.h"
#include "rdd/memo_file.h"
#include "rdd/ntx_tag.h"
#include "rdd/page_cache.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

constexpr int kThreads = 8;

// Runs body(thread index) on kThreads threads at once.
void onThreads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& th : threads) th.join();
}

TEST(ConcurrentReads, PageCacheReadsTheFileWhileReadersEvictEachOthersPages) {
  ScratchDir dir;
  PosixFile f;
  ASSERT_EQ(f.create(dir.file("data.bin")), 0);
  std::mt19937 rng(7);
  std::string content(1 << 20, '\0');
  for (auto& ch : content) ch = static_cast<char>(rng());
  f.writeAt(0, content.data(), content.size());
  // 16 pages of 1 KB over a 1 MB file: almost every read misses, runs read ahead.
  PageCache cache(f, 0, 1024, 16 * 1024, nullptr);
  cache.setLimit(content.size());
  std::vector<int> wrong(kThreads, 0);
  onThreads([&](int t) {
    std::mt19937 r(static_cast<uint32_t>(t));
    std::string got;
    for (int i = 0; i < 3000; ++i) {
      // Random reads across page ends, and scans in file order that trigger the read-ahead.
      const bool scan = i % 3 == 0;
      uint64_t at = r() % (content.size() - 5000);
      size_t n = scan ? 4000 : 1 + r() % 1500;
      for (size_t done = 0; done < n;) {
        size_t take = scan ? std::min<size_t>(n - done, 100) : n;
        got.assign(take, '\0');
        cache.read(at + done, got.data(), take);
        if (got != content.substr(at + done, take)) ++wrong[t];
        done += take;
      }
    }
  });
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

FieldDesc memoField() {
  FieldDesc f;
  f.name = "NOTES";
  f.type = 'M';
  f.len = 10;
  f.offset = 0;
  return f;
}

struct MemoCase {
  MemoKind kind;
  const char* file;
};

class ConcurrentMemoReads : public ::testing::TestWithParam<MemoCase> {};

TEST_P(ConcurrentMemoReads, EveryThreadReadsEveryValue) {
  ScratchDir dir;
  const FieldDesc field = memoField();
  std::vector<std::string> values;
  std::vector<std::string> refs;  // the field bytes of each value
  {
    auto memo = MemoFile::create(GetParam().kind, dir.file(GetParam().file), 0, false);
    for (int i = 0; i < 400; ++i) {
      // Short values in one block and long ones over several pages of the cache.
      std::string v(static_cast<size_t>(i % 7 == 0 ? 9000 + i : 20 + i % 300), static_cast<char>('a' + i % 26));
      v += std::to_string(i);
      std::string ref(field.len, ' ');
      memo->writeValue(field, reinterpret_cast<uint8_t*>(ref.data()), v);
      values.push_back(v);
      refs.push_back(ref);
    }
    memo->flush();
  }
  auto memo = MemoFile::open(GetParam().kind, dir.file(GetParam().file), {});
  memo->enableCache(32 * 1024);  // eight pages for about a megabyte of values
  std::vector<int> wrong(kThreads, 0);
  onThreads([&](int t) {
    for (int round = 0; round < 3; ++round)
      for (size_t k = 0; k < values.size(); ++k) {
        size_t i = (k * 37 + static_cast<size_t>(t) * 101) % values.size();
        FieldValue v = memo->readValue(field, reinterpret_cast<const uint8_t*>(refs[i].data()));
        if (v.bytes != values[i]) ++wrong[t];
      }
  });
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

INSTANTIATE_TEST_SUITE_P(Formats, ConcurrentMemoReads,
                         ::testing::Values(MemoCase{MemoKind::Fpt, "m.fpt"}, MemoCase{MemoKind::Dbt, "m.dbt"},
                                           MemoCase{MemoKind::Smt, "m.smt"}),
                         [](const auto& p) { return std::string(MemoFile::extensionFor(p.param.kind)).substr(1); });

// Keys with runs of equal ones, in tree order (equal keys by record number).
std::vector<KeyEntry> sortedKeys(size_t count, size_t keyLength) {
  std::vector<KeyEntry> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string k = "K" + std::to_string(100000 + i / 3);
    k.resize(keyLength, ' ');
    keys.push_back({k, static_cast<RecNo>(i + 1)});
  }
  return keys;
}

// What one reader checks with a cursor of its own: a full walk forward, seeks landing on the
// first of equal keys, ranks both ways, a walk backward, the key count and the tree check.
// Answers the faults.
int readEverything(OrderTag& tag, const std::vector<KeyEntry>& want, uint32_t seed) {
  int wrong = 0;
  auto c = tag.cursor();
  auto at = [&](size_t i) { return c->valid() && c->key() == want[i].key && c->recNo() == want[i].recNo; };
  size_t i = 0;
  for (bool ok = c->first(); ok; ok = c->next(), ++i)
    if (i >= want.size() || !at(i)) ++wrong;
  if (i != want.size()) ++wrong;
  std::mt19937 r(seed);
  for (int k = 0; k < 300; ++k) {
    size_t pick = r() % want.size();
    size_t firstEqual = pick - pick % 3;  // the keys come in threes
    if (!c->seek(want[pick].key, false) || !at(firstEqual)) ++wrong;
    if (tag.keysBefore(*c) != firstEqual) ++wrong;
    size_t rank = r() % want.size();
    if (!tag.goToRank(*c, rank) || !at(rank)) ++wrong;
  }
  i = want.size();
  for (bool ok = c->last(); ok && i > want.size() - 500; ok = c->prev())
    if (!at(--i)) ++wrong;
  if (tag.keyCount() != want.size() || tag.verify() != want.size()) ++wrong;
  return wrong;
}

TEST(ConcurrentReads, NtxReadersWalkSeekAndRankWhileOthersTrimTheCache) {
  ScratchDir dir;
  const auto want = sortedKeys(12000, 40);
  TagFacts facts;
  facts.name = "T";
  facts.keyExpr = "K";
  facts.keyLength = 40;
  {
    auto tag = NtxTag::create(dir.file("t.ntx"), facts, {});
    KeyList keys(40);
    for (const auto& e : want) keys.add(e.key, e.recNo);
    tag->load(keys);
    tag->flush();
  }
  BagOpenOptions o;
  o.cachedPages = 32;  // the tree has hundreds of pages: the cache is trimmed all the time
  auto tag = NtxTag::open(dir.file("t.ntx"), o);
  ASSERT_EQ(readEverything(*tag, want, 99), 0) << "one reader alone";
  std::vector<int> wrong(kThreads, 0);
  onThreads([&](int t) { wrong[t] = readEverything(*tag, want, static_cast<uint32_t>(t)); });
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST(ConcurrentReads, CdxReadersWalkSeekAndRankWhileOthersTrimTheCache) {
  ScratchDir dir;
  const auto want = sortedKeys(12000, 40);
  {
    auto bag = CdxBag::create(dir.file("t.cdx"), {});
    CdxTag& tag = bag->addTag({"T", "K", "", 40});
    std::vector<CdxEntry> entries;
    for (const auto& e : want) entries.push_back({e.key, e.recNo});
    tag.build(entries);
    bag->flush();
  }
  // The tree has hundreds of nodes: the cache is trimmed all the time.
  CdxOrderBag bag(CdxBag::open(dir.file("t.cdx"), {.cachedNodes = 32}), nullptr);
  OrderTag& tag = bag.tag(0);
  ASSERT_EQ(readEverything(tag, want, 99), 0) << "one reader alone";
  std::vector<int> wrong(kThreads, 0);
  onThreads([&](int t) { wrong[t] = readEverything(tag, want, static_cast<uint32_t>(t)); });
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace orva::rdd::test
