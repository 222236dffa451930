// libFuzzer target over the table and memo parsers (clang only; not a test):
//   rdd_fuzz_tables -max_total_time=60 CORPUS_DIR
// Input: byte 0 picks the memo kind (DBT, FPT, SMT), bytes 1-4 the length of the DBF part
// (little-endian), the rest is the DBF file followed by the memo file. Opening and reading
// every value must either work or throw DbError.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "rdd/db_error.h"
#include "rdd/dbf_table.h"

namespace {

void writeFile(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (n > 0) std::fwrite(data, 1, n, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva::rdd;
  if (size < 5) return 0;
  static const std::string dir = "/tmp/orva-rdd-fuzz-" + std::to_string(getpid());
  static const bool made = (mkdir(dir.c_str(), 0700), true);
  (void)made;
  static const char* const exts[] = {".dbt", ".fpt", ".smt"};
  int kind = data[0] % 3;
  size_t dbfLen = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8) | (static_cast<size_t>(data[3]) << 16) |
                  (static_cast<size_t>(data[4]) << 24);
  data += 5;
  size -= 5;
  if (dbfLen > size) dbfLen = size;
  writeFile(dir + "/t.dbf", data, dbfLen);
  writeFile(dir + "/t" + exts[kind], data + dbfLen, size - dbfLen);
  try {
    TableOpenOptions oo;
    oo.driver = kind == 0 ? Driver::Ntx : Driver::Cdx;
    oo.readOnly = true;
    auto t = DbfTable::open(dir + "/t.dbf", oo);
    for (uint32_t n = 1; n <= t->recCount() && n <= 1000; ++n) {
      t->goTo(n);
      for (size_t i = 0; i < t->layout().fields.size(); ++i) (void)t->getValue(i);
    }
  } catch (const DbError&) {
  }
  return 0;
}
