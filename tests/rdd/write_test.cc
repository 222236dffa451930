// Tables our code writes read back as the reference runtime reads its own: every field
// type copied value by value from the golden tables, memo growth and reuse, pack and zap.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "rdd/db_error.h"
#include "rdd/dbf_table.h"
#include "rdd/field_codec.h"
#include "rdd/table_dump.h"
#include "test_util.h"
#include "xbase/codepage.h"
#include "xbase/date.h"
#include "xbase/settings.h"

namespace orva::rdd::test {
namespace {

// Null has to be tested first, because a table without a memo file has no object to take memo_type
// from. The number is cast straight to MemoKind, so the enum's values must equal the manifest's
// memo_type numbers.
MemoKind memoKindOf(const nlohmann::json& manifest) {
  if (manifest["memo"].is_null()) return MemoKind::None;
  return static_cast<MemoKind>(manifest["memo"]["memo_type"].get<int>());
}

std::vector<FieldSpec> structOf(const nlohmann::json& manifest) {
  std::vector<FieldSpec> specs;
  for (const auto& s : manifest["struct"])
    specs.push_back({s[0].get<std::string>(), s[1].get<std::string>(), s[2].get<uint32_t>(), s[3].get<uint32_t>()});
  return specs;
}

struct CopyCase {
  const char* table;
};

class CopyFixture : public ::testing::TestWithParam<CopyCase> {};

// Recreates a golden table through our writer (create, append, put every value, delete) and
// checks that our reading of the copy equals the reference's reading of the original.
TEST_P(CopyFixture, WrittenTableReadsLikeTheOriginal) {
  std::string name = GetParam().table;
  nlohmann::json want = readJson(fixture(name + ".json"));
  ScratchDir dir;
  std::string copyPath = dir.file("copy.dbf");
  Driver driver = want["driver"] == "DBFNTX" ? Driver::Ntx : Driver::Cdx;
  TableOpenOptions ro;
  ro.driver = driver;
  ro.readOnly = true;
  ro.shared = true;
  auto src = DbfTable::open(fixture(name + ".dbf"), ro);
  {
    // The destination lives in this block and is closed before the copy is opened again, so the
    // checks below read what reached the file.
    TableCreateOptions co;
    co.driver = driver;
    co.memoKind = memoKindOf(want);
    if (!want["memo"].is_null()) co.memoBlockSize = want["memo"]["block_size"].get<uint32_t>();
    auto dst = DbfTable::create(copyPath, structOf(want), co);
    // One empty record in the source's layout tells untouched fields from assigned ones. Putting a
    // value into an untouched field could replace its blank bytes, say spaces in a numeric field
    // with a 0, and the byte comparison would fail.
    std::vector<uint8_t> blank(src->layout().header.recordLen);
    blankRecord(src->layout(), blank.data());
    for (uint32_t n = 1; n <= src->recCount(); ++n) {
      src->goTo(n);
      dst->append();
      for (size_t i = 0; i < src->layout().fields.size(); ++i) {
        const FieldDesc& f = src->layout().fields[i];
        // These fields are left to the writer. The contents of = and ^ are kept out of the checks
        // below, but + and hidden fields still go through the byte comparison, so append, putValue
        // and setDeleted must produce the same bytes there.
        if (f.hidden() || f.type == '=' || f.type == '^' || f.type == '+') continue;
        const uint8_t* raw = src->recordBuffer() + f.offset;
        if (std::memcmp(raw, blank.data() + f.offset, f.len) == 0) continue;  // never assigned
        if (f.kind() == FieldKind::Numeric && raw[0] == '*') {
          // The reference stored asterisks after a failed assignment; so must we.
          try {
            // The call must both throw and leave asterisks in the field; the throw is checked here
            // and the stored bytes in the raw comparison further down. One index serves both
            // tables because the copy was created from the same structure.
            dst->putValue(i, FieldValue::ofDouble(-0.5, 1, 2));
            ADD_FAILURE() << "no width error for " << f.name;
          } catch (const DbError& e) {
            EXPECT_EQ(e.genCode(), xbase::EG_DATAWIDTH);
            EXPECT_EQ(e.subCode(), kEdbfDataWidth);
          }
          continue;
        }
        dst->putValue(i, src->getValue(i));
      }
      if (src->deleted()) dst->setDeleted(true);
    }
    dst->close();
  }
  TableOpenOptions oo;
  oo.driver = driver;
  oo.readOnly = true;
  auto copy = DbfTable::open(copyPath, oo);
  nlohmann::json got = nlohmann::json::parse(dumpTableJson(*copy, {}));

  // Values that depend on when and how often records were written are not compared.
  std::vector<size_t> stamped;
  // Positions here count the entries of struct, which match a record's f array once the hidden
  // entries have been taken out.
  for (size_t i = 0; i < want["struct"].size(); ++i) {
    std::string t = want["struct"][i][1];
    if (t == "=" || t == "^") stamped.push_back(i);
  }
  // The stored bytes must be the reference's too, except memo block numbers (placement is
  // free) and the stamps of = and ^ fields.
  {
    DumpOptions rawDump;
    rawDump.raw = true;
    nlohmann::json gotRaw = nlohmann::json::parse(dumpTableJson(*copy, rawDump));
    for (size_t r = 0; r < want["records"].size(); ++r) {
      const auto& wr = want["records"][r];
      const auto& gr = gotRaw["records"][r];
      EXPECT_EQ(gr["del_byte"], wr["del_byte"]) << "record " << r + 1;
      for (size_t i = 0; i < wr["f"].size(); ++i) {
        const auto& wf = wr["f"][i];
        const auto& gf = gr["f"][i];
        std::string t = wf.contains("t") ? wf["t"].get<std::string>() : "";
        if (t == "M" || t == "W" || t == "P" || t == "G" || t == "=" || t == "^") continue;
        std::string w = wf["raw"], g = gf["raw"];
        if (t == "V" && w.size() >= 12) {
          // A V field keeps a block number in the 4 bytes before its type word.
          size_t blockAt = w.size() - 12;
          w.replace(blockAt, 8, 8, '.');
          g.replace(blockAt, 8, 8, '.');
        }
        EXPECT_EQ(g, w) << "record " << r + 1 << " field " << i;
      }
    }
  }
  // The manifest is cut down to the shape of the plain dump held in got. Hidden entries have to go
  // before the stamped positions are used, or an index from struct would point at the wrong field.
  // Type B keeps raw for the comparison.
  for (auto& r : want["records"]) {
    r.erase("del_byte");
    nlohmann::json fields = nlohmann::json::array();
    for (auto& f : r["f"]) {
      if (f.contains("hidden")) continue;
      if (f["t"] != "B") f.erase("raw");
      fields.push_back(f);
    }
    r["f"] = fields;
  }
  // Stamped values become null in both documents instead of being removed, which keeps the
  // positions of the fields after them.
  for (auto* doc : {&got, &want})
    for (auto& r : (*doc)["records"])
      for (size_t i : stamped) r["f"][i] = nullptr;
  std::vector<std::string> diffs;
  compareJson(got["records"], want["records"], "records", diffs);
  compareJson(got["struct"], want["struct"], "struct", diffs);
  // last_update_bytes is not in this list, because it depends on the day the copy was written.
  for (const char* k : {"version", "header_len", "record_len", "reccount", "codepage_byte", "eof_marker", "lastrec"})
    compareJson(got["header"][k], want["header"][k], std::string("header.") + k, diffs);
  EXPECT_EQ(got["header"]["file_size"].get<uint64_t>(), got["header"]["data_end"].get<uint64_t>() + 1);
  for (size_t i = 0; i < want["fields_raw"].size(); ++i)
    for (const char* k : {"name", "type", "len_byte", "dec_byte", "size", "offset", "flags", "bytes_12_15_hex", "autoinc_next",
                          "autoinc_step"})
      compareJson(got["fields_raw"][i][k], want["fields_raw"][i][k], "fields_raw." + std::to_string(i) + "." + k, diffs);
  if (!want["memo"].is_null())
    for (const char* k : {"memo_type", "block_size", "memo_version", "hdr_block_size", "flexfile_signature_at_512"})
      compareJson(got["memo"][k], want["memo"][k], std::string("memo.") + k, diffs);
  EXPECT_TRUE(diffs.empty()) << joinDiffs(diffs);
}

INSTANTIATE_TEST_SUITE_P(
    GoldenTables, CopyFixture,
    ::testing::Values(CopyCase{"types_cdx"}, CopyCase{"types_ntx"}, CopyCase{"types_smt"},
                      CopyCase{"memo_variants/memo_dbt"}, CopyCase{"memo_variants/memo_fpt"},
                      CopyCase{"memo_variants/memo_fpt32"}, CopyCase{"memo_variants/memo_fpt512"},
                      CopyCase{"memo_variants/memo_smt"}, CopyCase{"memo_variants/memo_smt32"}),
    [](const auto& param) {
      // GoogleTest names may hold only letters, digits and underscores, so the slash of a path is
      // replaced: memo_variants/memo_dbt becomes memo_variants_memo_dbt.
      std::string n = param.param.table;
      for (auto& c : n)
        if (c == '/') c = '_';
      return n;
    });

// reuse selects the size checks in the test below: Never must pass four times the first size,
// Persistent must stay under it across reopens, and InSession is checked just in the last phase,
// where the table stays open.
struct MemoCase {
  const char* label;
  Driver driver;
  MemoKind kind;
  uint32_t blockSize;
  bool variantField;  // a V(10) field selects the SIX flavour of FPT/DBT
  enum Reuse { Never, InSession, Persistent } reuse;  // when freed blocks are used again
};

class MemoReuse : public ::testing::TestWithParam<MemoCase> {};

// The text follows from seed and length alone, so a wrong or shifted memo can be recognised. The
// index wraps at the alphabet's 62 characters: seed 61 with length 3 gives "Z01". Seeds that
// differ by a multiple of 62 give the same text.
std::string memoText(uint32_t seed, size_t length) {
  static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(length, ' ');
  for (size_t i = 0; i < length; ++i) s[i] = alphabet[(seed + i) % 62];
  return s;
}

// Rewrites memos of varying sizes many times across reopen; every value reads back and the
// file stays bounded where the format reuses space (DBT, like the reference, only grows).
TEST_P(MemoReuse, GrowShrinkRewriteAcrossReopen) {
  const MemoCase& mc = GetParam();
  ScratchDir dir;
  std::string path = dir.file("memo.dbf");
  std::vector<FieldSpec> specs = {{"ID", "N", 5, 0}, {"NOTES", "M", 10, 0}};
  if (mc.variantField) specs.push_back({"V", "V", 10, 0});
  TableCreateOptions co;
  co.driver = mc.driver;
  co.memoKind = mc.kind;
  co.memoBlockSize = mc.blockSize;
  TableOpenOptions oo;
  oo.driver = mc.driver;
  constexpr uint32_t kRecords = 12;
  std::vector<std::string> expected(kRecords + 1);
  std::mt19937 rng(42);
  uint64_t sizeAfterFirstRound = 0;
  {
    auto t = DbfTable::create(path, specs, co, oo);
    for (uint32_t n = 1; n <= kRecords; ++n) {
      t->append();
      t->putValue(0, FieldValue::ofInteger(n));
      expected[n] = memoText(n, 1 + rng() % 3000);
      t->putValue(1, FieldValue::ofString(expected[n]));
    }
    t->flush();
    sizeAfterFirstRound = t->memo()->fileSize();
  }
  // Six rounds of 40 steps give 240 rewrites over 12 records. Steps 0, 7, 14, 21, 28 and 35 write
  // an empty memo, so records also lose their text and get a new one later.
  for (int round = 0; round < 6; ++round) {
    auto t = DbfTable::open(path, oo);
    for (int step = 0; step < 40; ++step) {
      uint32_t n = 1 + rng() % kRecords;
      t->goTo(n);
      size_t len = (step % 7 == 0) ? 0 : 1 + rng() % 3000;
      expected[n] = memoText(static_cast<uint32_t>(rng()), len);
      t->putValue(1, FieldValue::ofString(expected[n]));
      if (step % 5 == 0) t->flush();
    }
    t->close();
  }
  auto t = DbfTable::open(path, oo);
  for (uint32_t n = 1; n <= kRecords; ++n) {
    t->goTo(n);
    EXPECT_EQ(t->getValue(1).bytes, expected[n]) << "record " << n;
  }
  // 204 non-empty rewrites follow 12 first writes of the same length range. Without reuse the file
  // grows far past four times its first size; with reuse across reopens it stays below. InSession
  // has no limit here, since its reuse ends with the session.
  uint64_t finalSize = t->memo()->fileSize();
  if (mc.reuse == MemoCase::Persistent) {
    EXPECT_LT(finalSize, sizeAfterFirstRound * 4) << "memo file keeps growing";
  }
  if (mc.reuse == MemoCase::Never) {
    EXPECT_GT(finalSize, sizeAfterFirstRound * 4) << "DBT space is never reused";
  }

  // Within one session every reusing format keeps the file bounded.
  uint64_t sessionStart = finalSize;
  for (int step = 0; step < 300; ++step) {
    uint32_t n = 1 + rng() % kRecords;
    t->goTo(n);
    expected[n] = memoText(static_cast<uint32_t>(rng()), 1 + rng() % 3000);
    t->putValue(1, FieldValue::ofString(expected[n]));
    if (step % 3 == 0) t->flush();
  }
  t->flush();
  for (uint32_t n = 1; n <= kRecords; ++n) {
    t->goTo(n);
    EXPECT_EQ(t->getValue(1).bytes, expected[n]) << "record " << n;
  }
  if (mc.reuse != MemoCase::Never) {
    EXPECT_LT(t->memo()->fileSize(), sessionStart + sizeAfterFirstRound * 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    MemoKinds, MemoReuse,
    ::testing::Values(MemoCase{"dbt", Driver::Ntx, MemoKind::Dbt, 0, false, MemoCase::Never},
                      MemoCase{"fpt_flex64", Driver::Cdx, MemoKind::Fpt, 64, false, MemoCase::InSession},
                      MemoCase{"fpt_flex512", Driver::Cdx, MemoKind::Fpt, 512, false, MemoCase::InSession},
                      MemoCase{"fpt_six32", Driver::Cdx, MemoKind::Fpt, 32, true, MemoCase::Persistent},
                      MemoCase{"smt64", Driver::Cdx, MemoKind::Smt, 0, false, MemoCase::Persistent},
                      MemoCase{"smt32", Driver::Cdx, MemoKind::Smt, 32, true, MemoCase::Persistent}),
    [](const auto& param) { return std::string(param.param.label); });

struct DriverCase {
  const char* label;
  Driver driver;
  MemoKind kind;
};

class Maintenance : public ::testing::TestWithParam<DriverCase> {};

TEST_P(Maintenance, PackKeepsLiveRecordsInOrderAndZapEmpties) {
  ScratchDir dir;
  std::string path = dir.file("maint.dbf");
  TableCreateOptions co;
  co.driver = GetParam().driver;
  co.memoKind = GetParam().kind;
  TableOpenOptions oo;
  oo.driver = GetParam().driver;
  {
    auto t = DbfTable::create(path, {{"ID", "N", 6, 0}, {"NAME", "C", 20, 0}, {"NOTES", "M", 10, 0}}, co, oo);
    for (int n = 1; n <= 300; ++n) {
      t->append();
      t->putValue(0, FieldValue::ofInteger(n));
      t->putValue(1, FieldValue::ofString("name " + std::to_string(n)));
      t->putValue(2, FieldValue::ofString("memo of " + std::to_string(n)));
      if (n % 3 == 0) t->setDeleted(true);
    }
    t->pack();
    EXPECT_EQ(t->recCount(), 200u);
  }
  {
    auto t = DbfTable::open(path, oo);
    ASSERT_EQ(t->recCount(), 200u);
    int expectedId = 0;
    for (uint32_t n = 1; n <= 200; ++n) {
      ++expectedId;
      // Steps over the numbers that pack removed: record 3 brings expectedId to 3, which is raised
      // to 4, and record 200 ends at 299.
      if (expectedId % 3 == 0) ++expectedId;
      t->goTo(n);
      EXPECT_FALSE(t->deleted());
      EXPECT_EQ(t->getValue(0).integer, expectedId);
      EXPECT_EQ(t->getValue(2).bytes, "memo of " + std::to_string(expectedId));
    }
    // Pack must also shorten the file to the header, 200 records and one closing byte. The ull
    // suffix keeps the product in 64 bits.
    EXPECT_EQ(std::filesystem::file_size(path), t->layout().header.headerLen + 200ull * t->layout().header.recordLen + 1);
    t->zap();
    EXPECT_EQ(t->recCount(), 0u);
    EXPECT_TRUE(t->atPhantom());
  }
  auto t = DbfTable::open(path, oo);
  EXPECT_EQ(t->recCount(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), t->layout().header.headerLen + 1u);
  EXPECT_LE(t->memo()->fileSize(), 1024u);
  t->append();
  t->putValue(2, FieldValue::ofString("after zap"));
  t->goTo(1);
  EXPECT_EQ(t->getValue(2).bytes, "after zap");
}

INSTANTIATE_TEST_SUITE_P(Drivers, Maintenance,
                         ::testing::Values(DriverCase{"ntx_dbt", Driver::Ntx, MemoKind::Dbt},
                                           DriverCase{"cdx_fpt", Driver::Cdx, MemoKind::Fpt},
                                           DriverCase{"cdx_smt", Driver::Cdx, MemoKind::Smt}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(FieldWrite, WrongTypesAndWidthsRaiseTheReferenceErrors) {
  ScratchDir dir;
  auto t = DbfTable::create(dir.file("e.dbf"), {{"N", "N", 4, 2}, {"C", "C", 3, 0}, {"I", "I", 2, 0}, {"D", "D", 8, 0}}, {});
  t->append();
  struct Case {
    size_t field;
    FieldValue value;
    int genCode;
    int subCode;
  } cases[] = {
      {0, FieldValue::ofString("x"), xbase::EG_DATATYPE, kEdbfDataType},
      {0, FieldValue::ofDouble(100.0, 3, 0), xbase::EG_DATAWIDTH, kEdbfDataWidth},
      {1, FieldValue::ofInteger(1), xbase::EG_DATATYPE, kEdbfDataType},
      {2, FieldValue::ofInteger(40000), xbase::EG_DATAWIDTH, kEdbfDataWidth},
      {3, FieldValue::ofLogical(true), xbase::EG_DATATYPE, kEdbfDataType},
  };
  for (const auto& c : cases) {
    try {
      t->putValue(c.field, c.value);
      ADD_FAILURE() << "field " << c.field << " accepted a bad value";
    } catch (const DbError& e) {
      EXPECT_EQ(e.genCode(), c.genCode) << "field " << c.field;
      EXPECT_EQ(e.subCode(), c.subCode) << "field " << c.field;
    }
  }
  // A C value longer than the field is cut, as in the reference.
  t->putValue(1, FieldValue::ofString("abcdef"));
  EXPECT_EQ(t->getValue(1).bytes, "abc");
}

TEST(FieldWrite, LongCharacterFieldsKeepTheirLengthInTwoBytes) {
  ScratchDir dir;
  std::string big(60000, 'q');
  big[0] = 'A';
  big.back() = 'Z';
  {
    auto t = DbfTable::create(dir.file("long.dbf"), {{"C", "C", 60000, 0}, {"N", "N", 3, 0}}, {});
    // A C field's length spreads over descriptor bytes 16 and 17, low byte first: 60000 is 0xEA60,
    // giving 0x60 and 0xEA.
    EXPECT_EQ(t->layout().fields[0].raw[16], 60000 & 0xFF);
    EXPECT_EQ(t->layout().fields[0].raw[17], 60000 >> 8);
    t->append();
    t->putValue(0, FieldValue::ofString(big));
    t->putValue(1, FieldValue::ofInteger(7));
  }
  auto t = DbfTable::open(dir.file("long.dbf"), {});
  // 1 byte for the deletion flag, 60000 for C and 3 for N. No goTo is needed before reading, as
  // the newly opened table stands on its first record.
  EXPECT_EQ(t->layout().header.recordLen, 60004);
  EXPECT_EQ(t->getValue(0).bytes, big);
  EXPECT_EQ(t->getValue(1).integer, 7);
  // 1 + 60000 + 6000 is 66001 bytes, more than a 16-bit record length can hold. The refusal must
  // leave no file behind.
  try {
    DbfTable::create(dir.file("toolong.dbf"), {{"A", "C", 60000, 0}, {"B", "C", 6000, 0}}, {});
    ADD_FAILURE() << "a record over 64 KB was created";
  } catch (const DbError& e) {
    EXPECT_EQ(e.genCode(), xbase::EG_CREATE);
    EXPECT_FALSE(std::filesystem::exists(dir.file("toolong.dbf")));
  }
}

TEST(TableHeader, ChangesStampTodayAndHardCommitFlushes) {
  ScratchDir dir;
  std::string path = dir.copyFixture("memo_variants/memo_fpt", {".dbf", ".fpt"});
  auto today = xbase::civilFromJulian(xbase::todayJulian());
  {
    auto t = DbfTable::open(path, {});
    t->setHardCommit(true);
    t->goTo(3);
    t->putValue(1, FieldValue::ofInteger(999));
    t->flush();
    auto b = t->lastUpdateBytes();
    EXPECT_EQ(b[0], today.year - 1900);
    EXPECT_EQ(b[1], today.month);
    EXPECT_EQ(b[2], today.day);
  }
  int status = 0;
  // A separate process reads the file after the table has gone out of scope, so the change must
  // have reached the file. records is zero-based: index 2 is record 3.
  auto got = nlohmann::json::parse(runCommand(std::string(ORVA_BIN_DIR) + "/orva-dbu dump " + path, &status));
  EXPECT_EQ(got["header"]["last_update_bytes"][0], today.year - 1900);
  EXPECT_EQ(got["records"][2]["f"][1]["v"], 999);
  EXPECT_EQ(got["header"]["file_size"], got["header"]["data_end"].get<int>() + 1);
}

// A table in another codepage than the program's: text is stored in the table's codepage
// and read back in the program's; binary fields keep their bytes.
TEST(Codepage, CharacterAndMemoValuesAreTranslated) {
  // A reference to the thread's setting, so assigning to active changes the program's codepage for
  // later getValue calls. saved puts it back at the end for the tests that run after this one.
  std::string& active = xbase::threadSettings().codepage;
  std::string saved = active;
  active = "RU1251";
  ScratchDir dir;
  const std::string text = "\xcf\xf0\xe8\xe2\xe5\xf2 ABC";  // "Privet" in Windows-1251
  const xbase::Codepage& cp1251 = *xbase::findCodepage("RU1251");
  const xbase::Codepage& cp866 = *xbase::findCodepage("RU866");
  std::string stored = xbase::translate(text, cp1251, cp866);
  ASSERT_NE(stored, text);
  TableOpenOptions oo;
  oo.codepage = "RU866";
  {
    auto t = DbfTable::create(dir.file("cp.dbf"), {{"NAME", "C", 12, 0}, {"NOTES", "M", 10, 0}, {"BLOB", "W", 10, 0}},
                              {}, oo);
    t->append();
    t->putValue(0, FieldValue::ofString(text));
    t->putValue(1, FieldValue::ofString(text));
    t->putValue(2, FieldValue::ofString(text));
    // Byte 0 of the record is the deletion flag, so NAME starts at offset 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->recordBuffer()) + 1, text.size()), stored);
    t->close();
  }
  auto t = DbfTable::open(dir.file("cp.dbf"), oo);
  // The C field is padded to its 12 bytes and text has 10, hence two spaces. Memo values keep
  // their exact length.
  EXPECT_EQ(t->getValue(0).bytes, text + "  ");
  EXPECT_EQ(t->getValue(1).bytes, text);
  EXPECT_EQ(t->getValue(2).bytes, text);
  active = "RU866";  // a program in the table's own codepage sees the stored bytes
  // Translation takes place when a value is read, not when the table is opened: the same open
  // table gives other bytes after the switch.
  EXPECT_EQ(t->getValue(1).bytes, stored);
  active = saved;
}

}  // namespace
}  // namespace orva::rdd::test
