// libFuzzer target over the CDX reader (clang only; not a test):
//   rdd_fuzz_cdx -max_total_time=60 CORPUS_DIR   (seed it with the fixture .cdx files)
// The input is a bag file. Opening it, walking every tag both ways, seeking, counting,
// checking and changing keys must either work or throw DbError.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "rdd/cdx_bag.h"
#include "rdd/db_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva::rdd;
  static const std::string path = "/tmp/orva-rdd-fuzz-cdx-" + std::to_string(getpid()) + ".cdx";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    auto bag = CdxBag::open(path, {});
    for (size_t i = 0; i < bag->tagCount(); ++i) {
      CdxTag& tag = bag->tag(i);
      uint64_t limit = size;
      for (auto e = tag.first(); e && limit > 0; e = tag.next(*e)) --limit;
      if (limit == 0) __builtin_trap();  // more keys than bytes: an endless walk
      limit = size;
      for (auto e = tag.last(); e && limit > 0; e = tag.prev(*e)) --limit;
      if (limit == 0) __builtin_trap();
      (void)tag.seekFirst("M");
      (void)tag.keyCount();
      (void)tag.verify();
      tag.insert(std::string(tag.keyLen(), 'Q'), 77);
      tag.remove(std::string(tag.keyLen(), 'Q'), 77);
    }
    bag->flush();
  } catch (const DbError&) {
  }
  return 0;
}
