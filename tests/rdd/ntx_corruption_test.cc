// Damaged NTX files: fixed cases of every header and page fault, and randomized damage of a
// real tree. Each gives a corruption error (or still works), never a crash or an endless walk.
#include <gtest/gtest.h>

#include <random>

#include "ntx_exercise.h"
#include "order_test_util.h"
#include "common/coding.h"
#include "rdd/dbf_work_area.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

// An index of 3000 keys over a C(12) field: about 140 pages, three levels.
std::string buildIndex(const ScratchDir& dir) {
  TableCreateOptions co;
  co.driver = Driver::Ntx;
  auto wa = DbfWorkArea::create(dir.file("t.dbf"), "T", {{"NAME", "C", 12, 0}}, co);
  // A fixed seed gives the same keys in each run, so the tests below damage the same tree every
  // time. Numbers may repeat, so equal keys with different record numbers can be in the index too.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    wa->append();
    wa->putField(1, Value::string("K" + std::to_string(rng() % 100000)));
  }
  OrderCreateRequest r;
  r.tag = "NAME";
  r.keyExpr = "NAME";
  OrderSet::attach(*wa).create(r);
  // The table is closed before the path is returned, since callers read the index file back as raw
  // bytes.
  wa->close();
  return dir.file("NAME.ntx");
}

// EXPECT stands here because gtest's ASSERT macros need a function returning void. A failed open
// is recorded and the function still goes on.
std::string readAll(const std::string& path) {
  PosixFile f;
  EXPECT_EQ(f.open(path, true), 0);
  std::string s(f.size(), '\0');
  f.readExact(0, s.data(), s.size());
  return s;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void writeAll(const std::string& path, const std::string& bytes) {
  PosixFile f;
  ASSERT_EQ(f.create(path), 0);
  f.writeAt(0, bytes.data(), bytes.size());
}

// These four work on little-endian fields at a byte offset and check no bounds: the caller keeps
// at + 2 or at + 4 within the string.
void put16(std::string& s, size_t at, uint16_t v) { putLe16(reinterpret_cast<uint8_t*>(s.data() + at), v); }
void put32(std::string& s, size_t at, uint32_t v) { putLe32(reinterpret_cast<uint8_t*>(s.data() + at), v); }
uint32_t get32(const std::string& s, size_t at) { return getLe32(reinterpret_cast<const uint8_t*>(s.data() + at)); }
uint16_t get16(const std::string& s, size_t at) { return getLe16(reinterpret_cast<const uint8_t*>(s.data() + at)); }

TEST(NtxCorruption, EveryFixedFaultIsACorruptionError) {
  ScratchDir dir;
  const std::string good = readAll(buildIndex(dir));
  // Page links are byte offsets into the file, not page numbers. With root 2048, slot 1 of the
  // root is the 16-bit value at 2048 + 2 + 2 = 2052, and adding 2048 to it gives the item's place
  // in the file.
  const uint32_t root = get32(good, 4);
  // Offset of the item in slot i of the page at `page`.
  auto item = [&](const std::string& s, uint32_t page, size_t i) { return page + get16(s, page + 2 + 2 * i); };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  // Each edit aims at one rule. "key length 300" also sets the item size to 308, so that key
  // length + 8 still holds and the length itself is what must be refused.
  std::vector<Case> cases = {
      {"key length 0", [](std::string& s) { put16(s, 14, 0); }},
      {"key length 300", [](std::string& s) { put16(s, 14, 300); put16(s, 12, 308); }},
      {"item size not key length + 8", [](std::string& s) { put16(s, 12, 99); }},
      {"too many keys per page", [](std::string& s) { put16(s, 18, 200); }},
      {"root beyond the file", [&](std::string& s) { put32(s, 4, static_cast<uint32_t>(s.size() + 4096)); }},
      {"root is the header", [](std::string& s) { put32(s, 4, 0); }},
      {"root not on a page boundary", [&](std::string& s) { put32(s, 4, root + 10); }},
      {"key count above max", [&](std::string& s) { put16(s, root, 500); }},
      {"item offset outside the page", [&](std::string& s) { put16(s, root + 2, 1020); }},
      {"child links to its own page", [&](std::string& s) { put32(s, item(s, root, 0), root); }},
      {"child links to the header", [&](std::string& s) { put32(s, item(s, root, 1), 0); put32(s, item(s, root, 0), 1024 * 4000); }},
      {"two children share a page", [&](std::string& s) { put32(s, item(s, root, 1), get32(s, item(s, root, 0))); }},
      {"free list loops", [&](std::string& s) {
         // In a file of 143360 bytes (140 pages) this is 143360, the start of the page appended
         // next. That page's slot 0 leads to an item whose link is the page itself, and header
         // offset 8 names it as the head of the free list, so following the links never ends.
         uint32_t last = static_cast<uint32_t>(s.size() / 1024) * 1024;
         s.append(1024, '\0');
         put16(s, last + 2, 100);  // slot 0 at offset 100
         put32(s, last + 100, last);
         put32(s, 8, last);
       }},
      {"truncated file", [](std::string& s) { s.resize(s.size() / 2); }},
      {"short header", [](std::string& s) { s.resize(500); }},
      {"compound signature", [](std::string& s) { put16(s, 0, 0x8006); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    std::string path = dir.file("bad.ntx");
    writeAll(path, bytes);
    // A fault may show at open, in the walk, in the key count or only in verify, so all of them
    // run in one try block and the first DbError ends it. If none throws, the flag stays false and
    // the case fails.
    bool sawCorruption = false;
    try {
      BagOpenOptions o;
      auto tag = NtxTag::open(path, o);
      tag->setKeyType('C');
      auto cur = tag->cursor();
      for (bool ok = cur->first(); ok; ok = cur->next()) {
      }
      (void)tag->keyCount();
      (void)tag->verify();
    } catch (const DbError& e) {
      // A read error counts too, since a file cut short can fail as a read past its end.
      sawCorruption = e.subCode() == kEdbfCorrupt || e.subCode() == kEdbfRead;
      EXPECT_TRUE(sawCorruption) << e.what();
    }
    EXPECT_TRUE(sawCorruption);
    // The tag opened above is gone by now. exerciseNtx opens the file anew and also inserts and
    // removes keys; the next case overwrites whatever it leaves.
    EXPECT_GE(exerciseNtx(path), 1);
  }
}

TEST(NtxCorruption, RandomDamageNeverCrashesOrLoops) {
  ScratchDir dir;
  const std::string good = readAll(buildIndex(dir));
  std::mt19937 rng(20240131);
  size_t pages = good.size() / 1024;
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    // One to six edits a round, so faults also meet in combination.
    int damage = 1 + static_cast<int>(rng() % 6);
    for (int d = 0; d < damage; ++d) {
      size_t page = rng() % pages;
      size_t at = page * 1024 + rng() % 1024;
      switch (rng() % 4) {
        // Rounding down to an even offset (2051 becomes 2050) keeps the write inside the bounds
        // just tested.
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1:  // a plausible link to some page, in a child or free-list field
          if (at + 4 <= bytes.size()) put32(bytes, at & ~size_t{1}, static_cast<uint32_t>((rng() % (pages + 2)) * 1024));
          break;
        case 2: put16(bytes, page * 1024, static_cast<uint16_t>(rng() % 40)); break;  // key count
        // Values from 0 to 1099 give item offsets inside a 1024-byte page as well as past its end.
        default:
          if (at + 2 <= bytes.size()) put16(bytes, at & ~size_t{1}, static_cast<uint16_t>(rng() % 1100));
      }
    }
    std::string path = dir.file("r.ntx");
    writeAll(path, bytes);
    // Counts damaged files, not failed steps. A walk without end aborts inside exerciseNtx.
    failed += exerciseNtx(path) > 0 ? 1 : 0;
  }
  // Most damage is found; some (a byte inside a key) leaves a readable tree.
  EXPECT_GT(failed, 50);
}

}  // namespace
}  // namespace orva::rdd::test
