// Damaged CDX bags: every fault gives the corruption error (or another DbError), never a
// crash, an access outside a page or an endless walk. Fixed faults name the structure they
// break; the randomized part flips bytes of a real bag and runs every operation on it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "cdx_test_util.h"
#include "common/coding.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

// Each test copies a sound bag's bytes, damages the copy in memory, writes it to a scratch file
// and hands that file to exercise(). That function walks, searches, changes and flushes the bag,
// and turns a thrown DbError into its generic code, which the test then judges. The fixed faults
// find their targets by opening the undamaged bag, so structure offsets are read before anything
// is broken. The random test needs no such lookup and accepts several outcomes.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncation matters because the same scratch name is reused: a shorter image must not keep the
  // tail of the previous one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs every reading and writing operation on every tag; answers the DbError met (generic
// code), 0 when all went through. A walk longer than the file could hold is a failure.
int exercise(const std::string& path) {
  // Opening sits inside the try as well, since damage to the directory may already be reported
  // there. Exceptions other than DbError are not caught and fail the test.
  try {
    auto bag = CdxBag::open(path, {});
    // The file size in bytes serves as a generous ceiling on the number of keys, so a walk that
    // exceeds it must be going round in a loop.
    const uint64_t maxKeys = std::filesystem::file_size(path);
    for (size_t i = 0; i < bag->tagCount(); ++i) {
      CdxTag& tag = bag->tag(i);
      // The key type is chosen from the length alone: 8 bytes are handled as numeric, other
      // lengths as character.
      tag.setKeyType(tag.keyLen() == 8 ? 'N' : 'C', nullptr);
      uint64_t n = 0;
      for (auto e = tag.first(); e; e = tag.next(*e))
        if (++n > maxKeys) ADD_FAILURE() << "endless forward walk";
      n = 0;
      for (auto e = tag.last(); e; e = tag.prev(*e))
        if (++n > maxKeys) ADD_FAILURE() << "endless backward walk";
      (void)tag.keyCount();
      // The probe fills the whole key length for seekFirst, while seekLast gets just its first
      // character, so both full and partial keys are searched.
      std::string probe(tag.keyLen(), 'M');
      (void)tag.seekFirst(probe);
      (void)tag.seekLast(probe.substr(0, 1));
      // Records 90001 to 90039 get keys of one repeated letter. The letters wrap after 26, so r =
      // 1 and r = 27 both give 'B' and duplicate keys with different record numbers occur.
      for (uint32_t r = 1; r < 40; ++r) tag.insert(std::string(tag.keyLen(), static_cast<char>('A' + r % 26)), 90000 + r);
      // Removal must rebuild the same key and record number pairs as the insertion. It takes the
      // 20 odd values of r and leaves the 19 even ones in the tag.
      for (uint32_t r = 1; r < 40; r += 2) tag.remove(std::string(tag.keyLen(), static_cast<char>('A' + r % 26)), 90000 + r);
      (void)tag.verify();
    }
    // Adding and deleting a tag exercises changes to the directory, after the tags themselves were
    // changed.
    bag->addTag({"EXTRA", "NAME", "", 12});
    bag->deleteTag("EXTRA");
    // The explicit flush keeps errors from writing pages inside the try, where they become a code.
    bag->flush();
  } catch (const DbError& e) {
    return e.genCode();
  }
  return 0;
}

// The callback changes the byte vector; the bag it receives is the intact original and serves to
// look up offsets.
struct Fault {
  const char* name;
  std::function<void(std::vector<uint8_t>&, CdxBag&)> apply;
};

// A leaf page of the first tag (its leftmost).
uint32_t firstLeaf(CdxBag& bag) {
  // Following the first child from the root leads to the leftmost leaf. Page numbers here are byte
  // offsets into the file, so callers index the byte vector with the result directly. The descent
  // is limited to ten levels.
  CdxTag& tag = bag.tag(0);
  uint32_t page = tag.header().root;
  for (int i = 0; i < 10; ++i) {
    CdxNode& n = bag.store().node(page, tag.keyLen(), ' ');
    if (n.leaf) break;
    page = n.children[0];
  }
  return page;
}

TEST(CdxCorruption, FixedFaultsGiveTheCorruptionError) {
  const std::vector<Fault> faults = {
      {"directory signature", [](auto& b, auto&) { b[15] = 0x07; }},
      {"directory key length", [](auto& b, auto&) { putLe16(b.data() + 12, 300); }},
      {"directory root outside", [](auto& b, auto&) { putLe32(b.data(), 0x7FFFF000); }},
      {"directory root unaligned", [](auto& b, auto&) { putLe32(b.data(), 1030); }},
      {"free list outside", [](auto& b, auto&) { putLe32(b.data() + 4, 0x00FFFE00); }},
      {"tag header expression pool", [](auto& b, CdxBag& bag) {
         putLe16(b.data() + bag.tag(0).headerOffset() + 508, 500);
         putLe16(b.data() + bag.tag(0).headerOffset() + 510, 40);
       }},
      {"tag key length zero", [](auto& b, CdxBag& bag) { putLe16(b.data() + bag.tag(0).headerOffset() + 12, 0); }},
      {"tag root is the header", [](auto& b, CdxBag& bag) {
         // The root pointer now names the tag's own header, so a descent would read a header as a
         // tree node.
         putLe32(b.data() + bag.tag(0).headerOffset(), bag.tag(0).headerOffset());
       }},
      {"leaf layout", [](auto& b, CdxBag& bag) { b[firstLeaf(bag) + 23] = 0; }},
      {"leaf counts past the page", [](auto& b, CdxBag& bag) { putLe16(b.data() + firstLeaf(bag) + 2, 400); }},
      {"leaf right sibling is itself", [](auto& b, CdxBag& bag) {
         // With its right link naming itself, the leaf would keep a forward walk on the same page;
         // the next fault does the same to the left link for the backward walk.
         uint32_t leaf = firstLeaf(bag);
         putLe32(b.data() + leaf + 8, leaf);
       }},
      {"leaf left sibling loops", [](auto& b, CdxBag& bag) {
         uint32_t leaf = firstLeaf(bag);
         putLe32(b.data() + leaf + 4, leaf);
       }},
      {"root without its root flag", [](auto& b, CdxBag& bag) {
         uint32_t root = bag.tag(0).header().root;
         putLe16(b.data() + root, 0);
       }},
      {"directory entry points outside", [](auto& b, CdxBag& bag) {
         // The directory leaf's first entry: its record number is a header offset.
         uint32_t dirRoot = bag.store().directory().root;
         b[dirRoot + 24 + 2] = 0x7F;
       }},
  };
  ScratchDir dir;
  copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"});
  const std::string original = dir.file("people_cdx.cdx");
  const auto bytes = readAll(original);
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // Every fault starts from a fresh copy, so faults never add up and a failure belongs to the
    // one named in the trace.
    std::vector<uint8_t> damaged = bytes;
    {
      // The inner scope closes the original bag before the damaged file is written and exercised.
      auto bag = CdxBag::open(original, {});
      f.apply(damaged, *bag);
    }
    std::string path = dir.file("damaged.cdx");
    writeAll(path, damaged);
    // A result of 0 fails here too: each fixed fault has to be noticed, and with this exact code.
    EXPECT_EQ(exercise(path), xbase::EG_CORRUPTION);
  }
}

TEST(CdxCorruption, RandomDamageNeverCrashesOrLoops) {
  ScratchDir dir;
  copyWritable(dir, "types_cdx", {".dbf", ".fpt", ".cdx"});
  copyWritable(dir, "people_cdx", {".dbf", ".fpt", ".cdx"});
  // A fixed seed makes the sequence of damage repeatable from run to run.
  std::mt19937 rng(20240131);
  int faults = 0, clean = 0;
  for (const char* name : {"types_cdx.cdx", "people_cdx.cdx"}) {
    const auto bytes = readAll(dir.file(name));
    const int rounds = std::string(name) == "types_cdx.cdx" ? 300 : 40;
    for (int round = 0; round < rounds; ++round) {
      std::vector<uint8_t> damaged = bytes;
      int flips = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < flips; ++i) {
        // Half the damage lands in page headers, where pointers and counts live.
        size_t page = rng() % (damaged.size() / kCdxPageSize);
        // The page index stays below the number of whole pages and the offset below the page size,
        // so the position is within the vector.
        size_t at = page * kCdxPageSize + (rng() % 2 ? rng() % 24 : rng() % kCdxPageSize);
        damaged[at] = static_cast<uint8_t>(rng());
      }
      // About one round in ten also loses one to three whole pages at the end, leaving pointers
      // that may lead past the end of the file.
      if (rng() % 10 == 0) damaged.resize(damaged.size() - kCdxPageSize * (1 + rng() % 3));
      std::string path = dir.file("random.cdx");
      writeAll(path, damaged);
      int code = exercise(path);
      (code == 0 ? clean : faults)++;
      // Code 0 is allowed because a random byte may equal the old one or land where no operation
      // notices it.
      EXPECT_TRUE(code == 0 || code == xbase::EG_CORRUPTION || code == xbase::EG_READ || code == xbase::EG_DATATYPE) << code;
    }
  }
  // At least one round must have reported an error, or the damage would have tested nothing.
  EXPECT_GT(faults, 0);
}

}  // namespace
}  // namespace orva::rdd::test
