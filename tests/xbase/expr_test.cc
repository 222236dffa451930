/*
 * Replays the expression cases of a JSON fixture and compares types, results and errors with the
 * recorded ones. Each case goes through up to three passes, namely a type test, a plain
 * evaluation, and an evaluation whose error handler substitutes 0, and CaseEnv rebuilds settings,
 * memvars and table before each pass. The check functions answer an empty string on a match and
 * otherwise the first difference, which the test gathers into one report.
 */
#include <gtest/gtest.h>

#include <set>

#include "fixture_util.h"
#include "test_table.h"
#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"
#include "xbase/numeric.h"
#include "xbase/serialize.h"
#include "xbase/settings.h"

namespace orva::xbase {
namespace {

using testing::toHex;

// State an expression can read or change. Expressions may assign memvars and fields, so reset
// starts from default settings, empties the memvars and reloads the table from disk.
struct CaseEnv {
  testing::TestTable table;
  void reset(const nlohmann::json& c) {
    threadSettings() = ThreadSettings();
    const auto& s = c["settings"];
    setDateFormat(s["datefmt"].get<std::string>());
    // Runs after setDateFormat because each call affects the other's setting: a format with four
    // year digits turns century on, and setCentury rewrites the year part. The fixture's flag has
    // to come last.
    setCentury(s["century"].get<bool>());
    threadSettings().exact = s["exact"].get<bool>();
    threadSettings().deleted = s["deleted"].get<bool>();
    threadSettings().epoch = s["epoch"].get<int>();
    threadSettings().decimals = s["decimals"].get<int>();
    clearMemvars();
    table.load(testing::fixturePath("expr/expr.dbf"), testing::fixturePath("expr/expr.fpt"), "EXPR");
    // Positioning follows the load so that it applies to the freshly loaded records.
    table.goTo(c["recno"].get<uint32_t>());
  }
};

// Compares an evaluation result with the fixture's result object; "" when equal.
std::string checkResult(const nlohmann::json& r, const Value& v) {
  // A block is checked for its type alone; none of the comparisons below apply to it.
  if (r["type"] == "B") return v.isBlock() ? "" : std::string("expected a block, got ") + v.typeLetter();
  std::string why = testing::compareCanonical(r, v);
  if (!why.empty()) return why;
  // The optional keys each add a check, so a case is only as strict as its fixture entry. The
  // serialized hex is compared in upper case, unlike in the codepage tests.
  if (r.contains("ser") && toHex(serialize(v, kSerializeNumSize), true) != r["ser"].get<std::string>())
    return "ser " + toHex(serialize(v, kSerializeNumSize), true) + " != " + r["ser"].get<std::string>();
  if (r.contains("ser_plain") && toHex(serialize(v), true) != r["ser_plain"].get<std::string>())
    return "ser_plain " + toHex(serialize(v), true) + " != " + r["ser_plain"].get<std::string>();
  if (r.contains("str") && formatNumber(v, -1, -1) != r["str"].get<std::string>())
    return "str '" + formatNumber(v, -1, -1) + "' != '" + r["str"].get<std::string>() + "'";
  // dtoc reads the thread's date format, so this check has to run before the next reset.
  if (r.contains("dtoc") && dtoc(v.julian()) != r["dtoc"].get<std::string>())
    return "dtoc '" + dtoc(v.julian()) + "' != '" + r["dtoc"].get<std::string>() + "'";
  return "";
}

std::string checkError(const nlohmann::json& e, const RuntimeError& got) {
  auto mismatch = [&](const char* what, const std::string& want, const std::string& have) {
    return std::string(what) + " want '" + want + "' got '" + have + "'";
  };
  // The codes are compared first, and their message includes the operation, since a wrong code
  // usually means that a different error was raised altogether.
  if (e["gencode"].get<int>() != got.genCode || e["subcode"].get<int>() != got.subCode)
    return mismatch("code", std::to_string(e["gencode"].get<int>()) + "/" + std::to_string(e["subcode"].get<int>()),
                    std::to_string(got.genCode) + "/" + std::to_string(got.subCode) + " " + got.operation);
  if (e["severity"].get<int>() != got.severity) return "severity";
  if (e["subsystem"].get<std::string>() != got.subsystem) return "subsystem";
  if (e["description"].get<std::string>() != got.description) return mismatch("description", e["description"], got.description);
  if (e["operation"].get<std::string>() != got.operation) return mismatch("operation", e["operation"], got.operation);
  if (e["filename"].get<std::string>() != got.filename) return "filename";
  if (e["oscode"].get<int>() != got.osCode) return "oscode";
  if (e["canDefault"].get<bool>() != got.canDefault) return "canDefault";
  if (e["canRetry"].get<bool>() != got.canRetry) return "canRetry";
  if (e["canSubstitute"].get<bool>() != got.canSubstitute) return "canSubstitute";
  if (e["tries"].get<int>() != got.tries) return "tries " + std::to_string(got.tries);
  const auto& args = e["args"];
  // Null and an empty array differ: null requires an error without arguments, while [] requires
  // hasArgs to be set with zero entries.
  if (args.is_null()) return got.hasArgs ? "args present" : "";
  if (!got.hasArgs) return "args missing";
  if (args.size() != got.args.size()) return "arg count " + std::to_string(got.args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    std::string w = testing::compareCanonical(args[i], got.args[i]);
    if (!w.empty()) return "arg " + std::to_string(i + 1) + ": " + w;
  }
  return "";
}

TEST(ExprFixtures, EveryCase) {
  const nlohmann::json doc = testing::loadJson("expr/expr_cases.json");
  ASSERT_TRUE(doc.is_object()) << "missing expr/expr_cases.json";
  // Taken before the first reset, which overwrites the thread's settings, and put back after the
  // loop so later tests see what they had.
  const ThreadSettings saved = threadSettings();
  CaseEnv env;
  int failures = 0, total = 0;
  std::string report;
  for (const auto& c : doc["cases"]) {
    ++total;
    const std::string id = c["id"];
    const std::string text = c["expr"];
    std::vector<std::string> problems;
    // TYPE()
    env.reset(c);
    const std::string type = typeOf(text, &env.table);
    if (type != c["type_of"].get<std::string>()) problems.push_back("TYPE " + type + " != " + c["type_of"].get<std::string>());
    // &expr with an error block that breaks
    env.reset(c);
    try {
      // Compilation sits inside the try as well, so syntax errors are matched against the fixture
      // in the same way as evaluation errors.
      Value v = Expression::compile(text).eval(&env.table);
      if (c.contains("error")) {
        problems.push_back(std::string("expected an error, got value of type ") + v.typeLetter());
      } else {
        const std::string why = checkResult(c["result"], v);
        if (!why.empty()) problems.push_back("result: " + why);
      }
    } catch (const RuntimeError& e) {
      if (!c.contains("error")) {
        problems.push_back("unexpected error " + errorMessage(e));
      } else {
        const std::string why = checkError(c["error"], e);
        if (!why.empty()) problems.push_back("error: " + why);
      }
    }
    // The same with an error block that substitutes 0.
    if (c.contains("subst0")) {
      env.reset(c);
      // Declared inside this block, so the handler is gone before the next case. An error that
      // cannot be substituted gets a default ErrorOutcome, and a RuntimeError that still arrives
      // is caught below.
      ScopedErrorHandler zero([](RuntimeError& e) {
        ErrorOutcome o;
        if (e.canSubstitute) {
          o.action = ErrorAction::Substitute;
          o.value = Value::integer(0);
        }
        return o;
      });
      try {
        Value v = Expression::compile(text).eval(&env.table);
        const auto& s = c["subst0"];
        if (s.contains("result")) {
          const std::string why = checkResult(s["result"], v);
          if (!why.empty()) problems.push_back("subst0: " + why);
        } else {
          problems.push_back("subst0: expected an error");
        }
      } catch (const RuntimeError& e) {
        // This pass checks only that an error was expected; its fields are compared in the plain
        // evaluation.
        if (!c["subst0"].contains("error")) problems.push_back("subst0: unexpected error " + errorMessage(e));
      }
    }
    if (!problems.empty()) {
      ++failures;
      report += id + "  " + text + "\n";
      for (const auto& p : problems) report += "    " + p + "\n";
    }
  }
  threadSettings() = saved;
  clearMemvars();
  // One expectation after the loop lets a single run list every differing case with its id, text
  // and problems.
  EXPECT_EQ(failures, 0) << failures << " of " << total << " cases differ:\n" << report;
  // Catches a fixture that lost or gained cases, which the failure count alone would not show.
  EXPECT_EQ(total, 936);
}

}  // namespace
}  // namespace orva::xbase
