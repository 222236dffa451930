// The reference's expression cases evaluated on our DBF work area over expr.dbf: the values
// our driver hands to the expression engine (types, widths, memo flag, the phantom record,
// field writes) must give the reference runtime's results.
#include <gtest/gtest.h>

#include "../xbase/fixture_util.h"
#include "rdd/dbf_work_area.h"
#include "xbase/cases/case_check.h"
#include "test_util.h"
#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"
#include "xbase/settings.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

// Each reference case goes through the same path: set the thread's settings, move to the record,
// ask for the expression's type, set both again, then compile, evaluate and compare with the
// recorded result or error. The cases share one work area and the thread's settings and memory
// variables, so whatever a case may have changed is put back before the next. Differences are
// gathered into one report, and the test fails once at the end with all of them.
class ExprTable {
 public:
  explicit ExprTable(const ScratchDir& dir) : dir_(dir) { reopen(); }

  // Puts back the original files (after a case that wrote a field).
  void reopen() {
    // The old area is destroyed before its files are overwritten, so it cannot write to the fresh
    // copies or read a mix of old and new.
    area_.reset();
    for (const char* ext : {".dbf", ".fpt"})
      std::filesystem::copy_file(std::string(ORVA_FIXTURES_DIR) + "/expr/expr" + ext, dir_.file(std::string("expr") + ext),
                                 std::filesystem::copy_options::overwrite_existing);
    TableOpenOptions oo;
    oo.driver = Driver::Cdx;
    area_ = DbfWorkArea::open(dir_.file("expr.dbf"), "EXPR", oo);
  }
  DbfWorkArea& area() { return *area_; }

 private:
  // Only a reference is held, so the directory must outlive this object.
  const ScratchDir& dir_;
  std::unique_ptr<DbfWorkArea> area_;
};

void applySettings(const nlohmann::json& c) {
  using namespace xbase;
  // Starting from defaults keeps a setting of the previous case from leaking into this one.
  threadSettings() = ThreadSettings();
  const auto& s = c["settings"];
  setDateFormat(s["datefmt"].get<std::string>());
  setCentury(s["century"].get<bool>());
  threadSettings().exact = s["exact"].get<bool>();
  threadSettings().deleted = s["deleted"].get<bool>();
  threadSettings().epoch = s["epoch"].get<int>();
  threadSettings().decimals = s["decimals"].get<int>();
  clearMemvars();
}

TEST(ExprOnWorkArea, EveryReferenceCase) {
  const nlohmann::json doc = xbase::testing::loadJson("expr/expr_cases.json");
  ASSERT_TRUE(doc.is_object());
  // Taken before the first case overwrites the settings, and restored after the last.
  const xbase::ThreadSettings saved = xbase::threadSettings();
  ScratchDir dir;
  ExprTable table(dir);
  int failures = 0, total = 0;
  std::string report;
  for (const auto& c : doc["cases"]) {
    ++total;
    const std::string text = c["expr"];
    std::string problem;
    applySettings(c);
    table.area().goTo(c["recno"].get<uint32_t>());
    std::string type = xbase::typeOf(text, &table.area());
    if (type != c["type_of"].get<std::string>()) problem = "TYPE " + type + " != " + c["type_of"].get<std::string>();
    if (c.contains("note")) table.reopen();  // TYPE() evaluates, and may have written
    // The type check may have changed settings or variables, and a reopened table has lost its
    // position, so both are set again.
    applySettings(c);
    table.area().goTo(c["recno"].get<uint32_t>());
    try {
      // Compiling inside the try lets syntax errors be matched against the expected codes just
      // like errors of evaluation.
      Value v = xbase::Expression::compile(text).eval(&table.area());
      if (c.contains("error")) {
        problem += " expected an error";
      } else {
        std::string why = xbase::cases::compareCanonical(c["result"], v);
        if (!why.empty()) problem += " result: " + why;
      }
    } catch (const xbase::RuntimeError& e) {
      if (!c.contains("error")) {
        problem += " unexpected error " + xbase::errorMessage(e);
      } else if (c["error"]["gencode"].get<int>() != e.genCode || c["error"]["subcode"].get<int>() != e.subCode) {
        problem += " error " + std::to_string(e.genCode) + "/" + std::to_string(e.subCode);
      }
    }
    // The evaluation may have written a field as well, and later cases need the original data.
    if (c.contains("note")) table.reopen();
    if (!problem.empty()) {
      ++failures;
      report += c["id"].get<std::string>() + "  " + text + ":" + problem + "\n";
    }
  }
  xbase::threadSettings() = saved;
  xbase::clearMemvars();
  EXPECT_EQ(failures, 0) << failures << " of " << total << " cases differ:\n" << report;
  // A shortened case file would otherwise pass unnoticed.
  EXPECT_GT(total, 900);
}

}  // namespace
}  // namespace orva::rdd::test
