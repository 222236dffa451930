// The codepage word tables: read in their own codepage they give the stored bytes; read by a
// UTF-8 program they give the reference's Unicode text.
#include <gtest/gtest.h>

#include "rdd/dbf_work_area.h"
#include "test_util.h"
#include "xbase/settings.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

// Two digits a byte, high half first, so 0x8A gives "8a". The unsigned loop variable keeps bytes
// above 0x7F from becoming negative indexes into the digit table.
std::string hexLower(std::string_view s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Drops trailing spaces only. Both sides of the UTF-8 comparison go through it, so the field's
// padding does not count.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class CodepageTables : public ::testing::TestWithParam<std::string> {};

TEST_P(CodepageTables, WordsReadInTheTablesCodepageAndInUtf8) {
  const std::string name = GetParam();
  nlohmann::json m = readJson(std::string(ORVA_FIXTURES_DIR) + "/codepage/" + name + ".json");
  const std::string cp = m["codepage"];
  // A reference to the thread's own setting: assigning to it changes what later getField calls on
  // this thread see, while the table stays open.
  std::string& active = xbase::threadSettings().codepage;
  const std::string saved = active;
  TableOpenOptions oo;
  oo.driver = Driver::Cdx;
  oo.shared = true;
  oo.readOnly = true;
  oo.codepage = cp;
  auto wa = DbfWorkArea::open(std::string(ORVA_FIXTURES_DIR) + "/codepage/" + name + ".dbf", "W", oo);
  EXPECT_EQ(wa->info(DBI_CODEPAGE).str(), m["dbi_codepage_dbfcdx"].get<std::string>());
  Value v;
  // Each record is read twice from the same position, with only the active codepage changed in
  // between. A mismatch does not end the test, so the loop still reaches the restore below.
  for (const auto& r : m["records"]) {
    wa->goTo(r["recno"].get<uint32_t>());
    active = cp;
    wa->getField(1, v);
    EXPECT_EQ(hexLower(v.str()), r["word_hex"].get<std::string>()) << name << " record " << r["recno"];
    active = "UTF8";
    wa->getField(1, v);
    EXPECT_EQ(rtrim(std::string(v.str())), rtrim(r["text"].get<std::string>())) << name << " record " << r["recno"];
  }
  // The setting outlives this test, and later tests on the thread would otherwise start in UTF8.
  active = saved;
}

INSTANTIATE_TEST_SUITE_P(AllCodepages, CodepageTables,
                         ::testing::Values("w_en", "w_ru866", "w_ru1251", "w_plwin", "w_pl852", "w_huwin", "w_elwin",
                                           "w_eswin", "w_svwin", "w_ptiso", "w_it850", "w_ua866", "w_uakoi8", "w_rukoi8",
                                           "w_sl852", "w_hr852"),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace orva::rdd::test
