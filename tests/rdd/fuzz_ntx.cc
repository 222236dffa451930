// libFuzzer target over the NTX reader and writer (clang only; not a test):
//   rdd_fuzz_ntx -max_total_time=60 CORPUS_DIR
// Input: an NTX file. Opening, walking both ways, seeking, counting, checking, inserting and
// removing keys must work or throw DbError.
#include <unistd.h>

#include <cstdio>

#include "ntx_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/orva-ntx-fuzz-" + std::to_string(getpid()) + ".ntx";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  orva::rdd::test::exerciseNtx(path);
  return 0;
}
