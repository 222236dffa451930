// The page cache against a model of the file: random reads and writes (across page ends, in
// runs that trigger the read-ahead, past the end of the file), eviction of dirty pages,
// flushes, always reading what was written and leaving the file equal to the model.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rdd/page_cache.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

std::string fileBytes(const PosixFile& f) {
  std::string out(f.size(), '\0');
  f.readExact(0, out.data(), out.size());
  return out;
}

struct CacheCase {
  size_t pageSize;
  size_t maxPages;
  uint64_t base;  // bytes below are never written back
};

class PageCacheModel : public ::testing::TestWithParam<CacheCase> {};

TEST_P(PageCacheModel, ReadsWhatWasWrittenAndFlushesTheModel) {
  const CacheCase c = GetParam();
  ScratchDir dir;
  PosixFile f;
  ASSERT_EQ(f.create(dir.file("cache.bin")), 0);
  std::mt19937 rng(static_cast<uint32_t>(c.pageSize * 31 + c.maxPages));
  // The file starts with data of its own; the model is what the file must hold after flush.
  std::string model(c.pageSize * 20 + 123, '\0');
  for (auto& ch : model) ch = static_cast<char>('a' + rng() % 26);
  f.writeAt(0, model.data(), model.size());
  int beforeWrites = 0;
  PageCache cache(f, c.base, c.pageSize, c.maxPages * c.pageSize, [&] { ++beforeWrites; });
  uint64_t limit = model.size();
  cache.setLimit(limit);
  std::string got;
  for (int step = 0; step < 3000; ++step) {
    const int what = static_cast<int>(rng() % 10);
    if (what < 4) {
      // A write anywhere, also growing the data past the end of the file.
      uint64_t at = c.base + rng() % (model.size() + c.pageSize - c.base);
      size_t n = 1 + rng() % (c.pageSize + 40);
      std::string data(n, static_cast<char>('A' + step % 26));
      cache.write(at, data.data(), n);
      if (at + n > model.size()) model.resize(at + n, '\0');
      model.replace(at, n, data);
      limit = std::max<uint64_t>(limit, at + n);
      cache.setLimit(limit);
    } else if (what < 8) {
      // A read: random, or a run through the file in order (read-ahead).
      const bool run = what == 7;
      uint64_t at = rng() % model.size();
      size_t n = run ? std::min<size_t>(model.size() - at, c.pageSize * 6) : 1 + rng() % (c.pageSize + 40);
      n = std::min<size_t>(n, model.size() - at);
      for (size_t done = 0; done < n;) {
        size_t take = run ? std::min<size_t>(n - done, 50) : n;
        got.assign(take, '\0');
        cache.read(at + done, got.data(), take);
        ASSERT_EQ(got, model.substr(at + done, take)) << "step " << step << " at " << at + done;
        done += take;
      }
    } else if (what == 8) {
      cache.flush();
      EXPECT_FALSE(cache.dirty());
      std::string onDisk = fileBytes(f);
      onDisk.resize(model.size(), '\0');
      ASSERT_EQ(onDisk.substr(c.base), model.substr(c.base)) << "step " << step;
    } else {
      // Reading past the end of the data gives zeros.
      got.assign(16, 'x');
      cache.read(model.size() + c.pageSize * 3, got.data(), got.size());
      ASSERT_EQ(got, std::string(16, '\0'));
    }
  }
  cache.flush();
  std::string onDisk = fileBytes(f);
  onDisk.resize(model.size(), '\0');
  EXPECT_EQ(onDisk.substr(c.base), model.substr(c.base));
  EXPECT_GT(beforeWrites, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageCacheModel,
                         ::testing::Values(CacheCase{512, 2, 0}, CacheCase{512, 5, 700}, CacheCase{4096, 3, 32},
                                           CacheCase{8192, 64, 0}));

// Only the changed bytes go back: bytes another writer put beside them survive a flush.
TEST(PageCache, WritesBackOnlyTheChangedRanges) {
  ScratchDir dir;
  PosixFile f;
  ASSERT_EQ(f.create(dir.file("ranges.bin")), 0);
  std::string initial(3 * 4096, '.');
  f.writeAt(0, initial.data(), initial.size());
  PageCache cache(f, 0, 4096, 64 * 4096, nullptr);
  cache.setLimit(initial.size());
  char buf[8];
  cache.read(0, buf, sizeof buf);  // every page cached before the outside change
  cache.read(4096, buf, sizeof buf);
  cache.read(8192, buf, sizeof buf);
  cache.write(100, "AB", 2);
  cache.write(4096 + 4000, std::string(200, 'C').data(), 200);  // across a page end
  f.writeAt(50, "x", 1);  // outside the changed ranges
  f.writeAt(8192 + 500, "y", 1);
  cache.flush();
  std::string want = initial;
  want[50] = 'x';
  want.replace(100, 2, "AB");
  want.replace(4096 + 4000, 200, std::string(200, 'C'));
  want[8192 + 500] = 'y';
  EXPECT_EQ(fileBytes(f), want);
}

// Pages appended past the end of the file go out in runs while the append goes on (their
// frames take the next pages), after the hook; all reads back, and a flush writes the rest.
TEST(PageCache, AppendedPagesGoToTheFileAsTheyFill) {
  ScratchDir dir;
  PosixFile f;
  ASSERT_EQ(f.create(dir.file("append.bin")), 0);
  const std::string head(100, 'h');
  f.writeAt(0, head.data(), head.size());
  int beforeWrites = 0;
  PageCache cache(f, 0, 4096, 1024 * 4096, [&] { ++beforeWrites; });
  std::string model = head;
  // Records of 91 bytes, as a table appends them: most pages are written across two calls.
  for (int i = 0; model.size() < 200 * 4096; ++i) {
    const std::string record(91, static_cast<char>('A' + i % 26));
    cache.setLimit(model.size() + record.size());
    cache.write(model.size(), record.data(), record.size());
    model += record;
  }
  EXPECT_GT(beforeWrites, 0);
  const std::string early = fileBytes(f);
  EXPECT_GE(early.size(), 150u * 4096) << "appended pages stayed in the cache";
  // The first page held file data when it was read: it waits for the flush.
  EXPECT_TRUE(early.substr(4096) == model.substr(4096, early.size() - 4096));
  std::string got(model.size(), '\0');
  cache.read(0, got.data(), got.size());
  EXPECT_TRUE(got == model);
  cache.flush();
  EXPECT_TRUE(fileBytes(f) == model);
}

}  // namespace
}  // namespace orva::rdd::test
