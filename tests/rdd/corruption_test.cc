// Damaged files: every parser answers a clear error (the reference's corruption code for
// broken structures), never a crash or a read outside its buffers (run under ASan).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "common/coding.h"
#include "rdd/db_error.h"
#include "rdd/dbf_table.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole file, so a shortened buffer also leaves a shorter file with no old tail
// behind it.
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opens the table and reads every value of every record.
void readEverything(const std::string& path, Driver driver) {
  TableOpenOptions oo;
  oo.driver = driver;
  oo.readOnly = true;
  auto t = DbfTable::open(path, oo);
  // Record numbers start at 1, and the bound is the count the opened table reports.
  for (uint32_t n = 1; n <= t->recCount(); ++n) {
    t->goTo(n);
    // The values are thrown away; what matters is that decoding them runs. For memo fields this
    // follows the reference into the memo file, so damage that opening does not notice can still
    // surface here.
    for (size_t i = 0; i < t->layout().fields.size(); ++i) (void)t->getValue(i);
  }
}

struct DamageCase {
  const char* label;
  const char* table;     // fixture, without extension
  const char* memoExt;   // memo file extension
  bool damageMemo;       // the damage applies to the memo file
  // Edits the file's bytes in place and may resize them. It works on a buffer whose result goes to
  // the scratch copy, so the fixture stays intact.
  std::function<void(std::vector<uint8_t>&)> damage;
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsReportedAsCorruption) {
  const DamageCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir.copyFixture(c.table, {".dbf", c.memoExt});
  // The table name may carry a directory, but the memo copy is looked up by its bare file name in
  // the scratch directory.
  std::string target = c.damageMemo ? dir.file(std::filesystem::path(c.table).filename().string() + c.memoExt) : path;
  std::vector<uint8_t> bytes = readAll(target);
  c.damage(bytes);
  writeAll(target, bytes);
  // Opening and reading share one try block because header damage can stop the open, while a bad
  // memo reference only matters once its value is fetched.
  try {
    // Only a .dbt memo selects the Ntx driver; both .fpt and .smt tables are opened with Cdx.
    readEverything(path, std::string(c.memoExt) == ".dbt" ? Driver::Ntx : Driver::Cdx);
    FAIL() << "damage not noticed";
  } catch (const DbError& e) {
    // Both codes must match, so a DbError raised for some other reason, such as a failed open,
    // does not pass as noticed damage.
    EXPECT_EQ(e.genCode(), xbase::EG_CORRUPTION) << e.what();
    EXPECT_EQ(e.subCode(), kEdbfCorrupt) << e.what();
  }
}

// Offset of record n's field at byte `at` of the record, in types_cdx.dbf (header 1090,
// records of 786 bytes; the M field starts at 626).
constexpr size_t kTypesHeader = 1090;
// Record 2's memo field starts at 1090 + 786 + 626 = 2502. The .smt and .dbt cases apply the same
// three offsets to their own tables.
constexpr size_t kTypesRecord = 786;
constexpr size_t kTypesMemoField = 626;

// recNo counts from 1. Exactly ten bytes are copied without a terminator, so the text must fill
// the field, leading spaces included: "   12x4567" is three spaces and seven characters.
void setMemoRef(std::vector<uint8_t>& b, size_t recNo, const char* ten) {
  std::memcpy(&b[kTypesHeader + (recNo - 1) * kTypesRecord + kTypesMemoField], ten, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Damage,
    ::testing::Values(
        DamageCase{"dbf_truncated_header", "types_cdx", ".fpt", false, [](auto& b) { b.resize(20); }},
        DamageCase{"dbf_truncated_descriptors", "types_cdx", ".fpt", false, [](auto& b) { b.resize(300); }},
        DamageCase{"dbf_unknown_version", "types_cdx", ".fpt", false, [](auto& b) { b[0] = 0x99; }},
        DamageCase{"dbf_header_length_too_small", "types_cdx", ".fpt", false, [](auto& b) { putLe16(&b[8], 40); }},
        DamageCase{"dbf_record_length_mismatch", "types_cdx", ".fpt", false, [](auto& b) { putLe16(&b[10], 700); }},
        DamageCase{"dbf_unknown_field_type", "types_cdx", ".fpt", false, [](auto& b) { b[32 + 11] = '?'; }},
        DamageCase{"dbf_zero_field_length", "types_cdx", ".fpt", false, [](auto& b) { b[64 + 16] = 0; }},
        DamageCase{"dbf_no_terminator", "types_cdx", ".fpt", false, [](auto& b) { b[kTypesHeader - 2] = 'X'; }},
        DamageCase{"dbf_record_count_beyond_file", "types_cdx", ".fpt", false, [](auto& b) { putLe32(&b[4], 100000); }},
        DamageCase{"dbf_memo_ref_not_a_number", "types_cdx", ".fpt", false, [](auto& b) { setMemoRef(b, 2, "   12x4567"); }},
        DamageCase{"dbf_memo_ref_beyond_memo", "types_cdx", ".fpt", false, [](auto& b) { setMemoRef(b, 2, "  99999999"); }},
        DamageCase{"fpt_block_length_beyond_file", "types_cdx", ".fpt", true,
                   [](auto& b) { putBe32(&b[8 * 64 + 4], 0x7FFFFFF0); }},
        DamageCase{"fpt_block_size_zero", "types_cdx", ".fpt", true, [](auto& b) { putBe32(&b[4], 0); }},
        DamageCase{"fpt_next_block_inside_header", "types_cdx", ".fpt", true, [](auto& b) { putBe32(&b[0], 1); }},
        DamageCase{"fpt_truncated_header", "types_cdx", ".fpt", true, [](auto& b) { b.resize(100); }},
        DamageCase{"fpt_free_list_count", "types_cdx", ".fpt", true, [](auto& b) { putLe16(&b[18], 500); }},
        DamageCase{"smt_length_beyond_file", "types_smt", ".smt", false,
                   [](auto& b) { putLe32(&b[kTypesHeader + kTypesRecord + kTypesMemoField + 2], 0x10000000); }},
        DamageCase{"smt_block_size_huge", "types_smt", ".smt", true, [](auto& b) { putLe32(&b[4], 0x7FFFFFFF); }},
        DamageCase{"dbt_block_beyond_file", "types_ntx", ".dbt", false, [](auto& b) { setMemoRef(b, 2, "   7777777"); }}),
    [](const auto& param) { return std::string(param.param.label); });

// The table may name a subdirectory of the fixtures; the extension also decides which driver reads
// it.
struct FuzzCase {
  const char* table;
  const char* memoExt;
};

class RandomDamage : public ::testing::TestWithParam<FuzzCase> {};

// Random byte changes and truncations of the table and the memo file: opening and reading
// either works or throws DbError.
TEST_P(RandomDamage, NeverCrashes) {
  const FuzzCase& c = GetParam();
  ScratchDir dir;
  std::string base = std::filesystem::path(c.table).filename().string();
  std::string path = dir.copyFixture(c.table, {".dbf", c.memoExt});
  std::string memoPath = dir.file(base + c.memoExt);
  // The undamaged bytes are kept in memory for the whole test, and every round starts from them.
  const std::vector<uint8_t> dbf = readAll(path);
  const std::vector<uint8_t> memo = readAll(memoPath);
  Driver driver = std::string(c.memoExt) == ".dbt" ? Driver::Ntx : Driver::Cdx;
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 rng(20240131);
  int errors = 0;
  for (int round = 0; round < 400; ++round) {
    // Fresh copies keep damage from piling up over the rounds; otherwise the files would soon be
    // too broken to get past the first header check.
    std::vector<uint8_t> d = dbf, m = memo;
    // Rounds 2, 5, 8 and so on damage the memo file, the other two thirds the table. Only one of
    // the two is changed in a round.
    std::vector<uint8_t>& target = (round % 3 == 2) ? m : d;
    int mode = static_cast<int>(rng() % 4);
    if (mode == 0) {
      // The new length is below the old one and can be 0, so an empty file is among the cases.
      target.resize(rng() % target.size());
    } else {
      // Header and descriptors are the interesting part: most changes land there.
      size_t span = (mode == 1) ? std::min<size_t>(target.size(), 1200) : target.size();
      // One to eight writes. Two may hit the same byte or put back the value already there, so a
      // round can leave the file unchanged.
      int changes = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < changes; ++i) target[rng() % span] = static_cast<uint8_t>(rng());
    }
    // Both files are written even though one is unchanged, which also clears the damage the
    // previous round left in the other.
    writeAll(path, d);
    writeAll(memoPath, m);
    // A round that reads without an error is accepted too, since a changed byte may still be valid
    // data. Only DbError is caught: another exception type escapes and fails the test.
    try {
      readEverything(path, driver);
    } catch (const DbError&) {
      ++errors;
    }
  }
  // Guards the test itself: if the damage never reached the parsers, all rounds would pass without
  // proving anything.
  EXPECT_GT(errors, 0) << "no damage was ever noticed";
}

// The test name is the bare file name, because a slash is not allowed there:
// "memo_variants/memo_fpt" becomes "memo_fpt". File names must therefore differ even across
// directories.
INSTANTIATE_TEST_SUITE_P(Tables, RandomDamage,
                         ::testing::Values(FuzzCase{"types_cdx", ".fpt"}, FuzzCase{"types_ntx", ".dbt"},
                                           FuzzCase{"types_smt", ".smt"}, FuzzCase{"memo_variants/memo_fpt", ".fpt"},
                                           FuzzCase{"memo_variants/memo_smt32", ".smt"}),
                         [](const auto& param) { return std::string(std::filesystem::path(param.param.table).filename()); });

}  // namespace
}  // namespace orva::rdd::test
