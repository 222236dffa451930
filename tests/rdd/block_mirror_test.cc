// The journal's memory of file blocks: whatever it answers for a block must be the file's
// bytes, through writes past the end, holes, cuts and evictions; its index must find exactly
// what was put in and not taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "rdd/block_mirror.h"
#include "rdd/flat_index.h"

namespace orva::rdd::test {
namespace {

TEST(FlatIndex, FindsExactlyWhatWasInsertedAndNotErasedThroughGrowthAndBackShifts) {
  FlatIndex index;
  std::map<uint64_t, uint32_t> model;
  std::mt19937_64 random(7);
  for (int step = 0; step < 200000; ++step) {
    // Few distinct keys, clustered: long probe runs, so erasing shifts entries back often.
    const uint64_t key = (random() % 3000) * (step % 2 == 0 ? 1 : 4096);
    if (random() % 3 == 0) {
      index.erase(key);
      model.erase(key);
    } else {
      const auto value = static_cast<uint32_t>(random() % 1000);
      EXPECT_EQ(index.insert(key, value), model.emplace(key, value).second);
    }
    if (step % 997 == 0) {
      for (uint64_t k = 0; k < 3000; ++k) {
        for (const uint64_t probe : {k, k * 4096}) {
          const auto it = model.find(probe);
          ASSERT_EQ(index.find(probe), it == model.end() ? FlatIndex::kNone : it->second) << "key " << probe;
        }
      }
      ASSERT_EQ(index.size(), model.size());
    }
  }
  index.clear();
  EXPECT_EQ(index.find(model.empty() ? 0 : model.begin()->first), FlatIndex::kNone);
}

// A file as bytes, changed the ways the journal sees, and the mirror that watches it.
struct Model {
  BlockMirror& mirror;
  std::vector<uint8_t> bytes;

  void write(uint32_t file, uint64_t offset, const std::vector<uint8_t>& data) {
    const uint64_t before = bytes.size();
    if (offset + data.size() > bytes.size()) bytes.resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    mirror.written(file, offset, data.data(), data.size(), before);
  }
  void resize(uint32_t file, uint64_t size) {
    bytes.resize(size, 0);
    mirror.resized(file, size);
  }
  void read(uint32_t file, uint64_t offset, size_t n) {
    if (offset >= bytes.size()) return;
    n = std::min<size_t>(n, bytes.size() - offset);
    mirror.read(file, offset, bytes.data() + offset, n);
  }
  // Every block the mirror knows holds the file's bytes, zeros past the end.
  void check(uint32_t file, uint64_t blocks) {
    for (uint64_t b = 0; b < blocks; ++b) {
      const uint8_t* known = mirror.find(file, b);
      if (known == nullptr) continue;
      uint8_t expected[BlockMirror::kBlockSize] = {};
      const uint64_t start = b * BlockMirror::kBlockSize;
      if (start < bytes.size())
        std::memcpy(expected, bytes.data() + start, std::min<uint64_t>(BlockMirror::kBlockSize, bytes.size() - start));
      ASSERT_EQ(std::memcmp(known, expected, sizeof expected), 0) << "block " << b;
    }
  }
};

TEST(BlockMirror, KnownBlocksAlwaysHoldTheFilesBytes) {
  BlockMirror mirror(40);  // small: evictions all the time
  Model a{mirror, {}}, b{mirror, {}};  // two files in one mirror: their block numbers must not mix
  std::mt19937_64 random(11);
  const auto data = [&](size_t n) {
    std::vector<uint8_t> d(n);
    for (auto& x : d) x = static_cast<uint8_t>(random() % 255 + 1);
    return d;
  };
  size_t known = 0;
  for (int step = 0; step < 20000; ++step) {
    Model& m = step % 2 == 0 ? a : b;
    const uint32_t file = step % 2 == 0 ? 1 : 2;
    const uint64_t size = m.bytes.size();
    switch (random() % 6) {
      case 0:  // an append, as records and memo blocks grow a file
        m.write(file, size, data(random() % 700 + 1));
        break;
      case 1:  // a write past the end leaves a hole of zeros
        m.write(file, size + random() % 1500, data(random() % 300 + 1));
        break;
      case 2:  // a page rewritten in place, as index pages are
        m.write(file, (random() % 40) * 512, data(1024));
        break;
      case 3:  // a few bytes anywhere, as a record or a header changes
        m.write(file, size == 0 ? 0 : random() % size, data(random() % 100 + 1));
        break;
      case 4:
        m.read(file, (random() % 40) * 512, (random() % 4 + 1) * 512);
        break;
      default:
        if (random() % 8 == 0) m.resize(file, size == 0 ? 0 : random() % (size + 2000));
        break;
    }
    a.check(1, 80);
    b.check(2, 80);
    if (::testing::Test::HasFailure()) return;
    for (uint64_t blk = 0; blk < 80; ++blk) known += mirror.find(file, blk) != nullptr ? 1 : 0;
  }
  // Not a mirror that knows nothing: appends and reads make blocks known.
  EXPECT_GT(known, 20000u);
}

}  // namespace
}  // namespace orva::rdd::test
