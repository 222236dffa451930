// The bulk-load key list: its sorts give the order of a plain sort by (compare, record
// number), for the byte-wise radix path (on one thread and on several) and the compare path,
// ascending and descending, with many equal keys and with keys shorter than the width;
// unique keeps the first of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rdd/key_list.h"

namespace orva::rdd::test {
namespace {

struct Entry {
  std::string key;
  RecNo recNo;
};

int bytesCompare(std::string_view a, std::string_view b) {
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Case-blind: no byte order, so the compare path.
int foldedCompare(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct SortCase {
  const char* name;
  size_t width;
  int alphabet;  // distinct bytes per position: few give long runs of equal keys
  bool descending;
  bool bytewise;
  bool shortKeys;  // some keys shorter than the width
  bool shuffledRecNos;
  unsigned threads = 1;  // more: a list long enough for the sort on several threads too
};

class KeyListSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(KeyListSort, OrdersAsAPlainSortByKeyThenRecord) {
  const SortCase c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.width * 7 + c.alphabet));
  const KeyList::Compare base = c.bytewise ? KeyList::Compare(bytesCompare) : KeyList::Compare(foldedCompare);
  const KeyList::Compare compare = [&](std::string_view a, std::string_view b) {
    return c.descending ? -base(a, b) : base(a, b);
  };
  std::vector<size_t> sizes = {0, 1, 2, 47, 300, 5000};
  if (c.threads > 1) sizes.push_back(60000);
  for (size_t n : sizes) {
    std::vector<Entry> entries;
    KeyList list(c.width);
    for (size_t i = 0; i < n; ++i) {
      size_t len = c.shortKeys && rng() % 4 == 0 ? rng() % c.width : c.width;
      std::string key(len, ' ');
      for (auto& ch : key) ch = static_cast<char>((c.bytewise ? 0x20 : 'A') + rng() % c.alphabet);
      if (!c.bytewise && rng() % 2) std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      RecNo rec = c.shuffledRecNos ? static_cast<RecNo>(rng() % 100000 + 1) : static_cast<RecNo>(i + 1);
      entries.push_back({key, rec});
      list.add(key, rec);
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      int r = compare(a.key, b.key);
      return r != 0 ? r < 0 : a.recNo < b.recNo;
    });
    list.sort(compare, c.bytewise, c.descending, c.threads);
    ASSERT_EQ(list.size(), entries.size());
    EXPECT_TRUE(list.sorted(compare));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(compare(list.key(i), entries[i].key), 0) << c.name << " n=" << n << " at " << i;
      // Equal keys under a case-blind compare may differ in bytes: the record decides.
      ASSERT_EQ(list.recNo(i), entries[i].recNo) << c.name << " n=" << n << " at " << i;
      if (c.bytewise) {
        ASSERT_EQ(list.key(i), entries[i].key);
      }
    }
    list.unique(compare);
    auto end = std::unique(entries.begin(), entries.end(),
                           [&](const Entry& a, const Entry& b) { return compare(a.key, b.key) == 0; });
    entries.erase(end, entries.end());
    ASSERT_EQ(list.size(), entries.size()) << c.name << " n=" << n;
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list.recNo(i), entries[i].recNo) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyListSort,
    ::testing::Values(SortCase{"radix", 12, 60, false, true, false, false},
                      SortCase{"radix_descending", 12, 60, true, true, false, false},
                      SortCase{"radix_long_ties", 23, 2, false, true, false, true},
                      SortCase{"radix_short_width", 3, 5, true, true, false, true},
                      SortCase{"bytes_short_keys", 10, 4, false, true, true, false},
                      SortCase{"compare_path", 8, 6, false, false, false, true},
                      SortCase{"compare_descending", 8, 3, true, false, false, false},
                      SortCase{"radix_threads", 12, 60, false, true, false, false, 4},
                      SortCase{"radix_threads_long_ties", 23, 2, true, true, false, true, 3}),
    [](const ::testing::TestParamInfo<SortCase>& param) { return std::string(param.param.name); });

// A key longer than the width widens every slot and keeps the keys before it.
TEST(KeyList, LongerKeyWidensTheSlots) {
  KeyList list(2);
  list.add("bb", 1);
  list.add("a", 2);
  list.add("abcd", 3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.key(0), "bb");
  EXPECT_EQ(list.key(1), "a");
  EXPECT_EQ(list.key(2), "abcd");
  list.sort(bytesCompare, true, false);
  EXPECT_EQ(list.key(0), "a");
  EXPECT_EQ(list.key(1), "abcd");
  EXPECT_EQ(list.key(2), "bb");
}

}  // namespace
}  // namespace orva::rdd::test
