// The golden expression case files on the server's own drivers, through the code of
// `orva-dbu eval-cases`, and that command's output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <set>

#include "rdd/dbu/eval_cases.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

// The golden case files are first run in this process through runEvalCases, and the ids of the
// failing cases are held against the pending list in both directions: a failure must be listed,
// and a listed case must still fail. The remaining tests start the orva-dbu program on small case
// files built from golden cases, some altered so that they must fail, and check the exact lines
// and exit codes. Both halves rely on the same line form, "FAIL", the id, then the details.
std::string expressionFixture(const std::string& name) { return std::string(ORVA_FIXTURES_DIR) + "/expr/" + name; }

class EvalCaseFile : public ::testing::TestWithParam<const char*> {};

// Ids of the cases that do not pass yet, one per line ("id  why"); every other case must pass.
std::set<std::string> pendingCases() {
  std::set<std::string> ids;
  // If the list cannot be opened the loop reads nothing and the set stays empty, so every case is
  // then required to pass.
  std::ifstream in(std::string(ORVA_SOURCE_DIR) + "/tests/rdd/eval_cases_pending.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') ids.insert(line.substr(0, line.find(' ')));
  return ids;
}

TEST_P(EvalCaseFile, EveryCasePasses) {
  const dbu::EvalCasesSummary s = dbu::runEvalCases(expressionFixture(GetParam()));
  const std::set<std::string> pending = pendingCases();
  std::string listing;
  int unexpected = 0;
  std::set<std::string> failed;
  for (const auto& line : s.failures) {
    // The id starts after the five characters of "FAIL " and runs to the next space. In "FAIL
    // made-up-1 ..." that space is at 14, so the length is 14 - 5 = 9.
    const std::string id = line.substr(5, line.find(' ', 5) - 5);
    failed.insert(id);
    if (pending.count(id)) continue;
    ++unexpected;
    listing += line + "\n";
  }
  // Without this, a file from which no case ran would count as a success.
  EXPECT_GT(s.passed, 0);
  EXPECT_EQ(unexpected, 0) << unexpected << " cases differ:\n" << listing;
  // A pending case that passes now belongs off the list.
  const nlohmann::json doc = readJson(expressionFixture(GetParam()));
  for (const auto& c : doc["cases"]) {
    const std::string id = c["id"].get<std::string>();
    // Pending ids that are not in this file are never looked at here, so one list can serve both
    // case files.
    if (pending.count(id)) {
      EXPECT_TRUE(failed.count(id)) << id << " passes: take it off the pending list";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Expressions, EvalCaseFile, ::testing::Values("expr_cases.json", "rtl_cases.json"));

struct DbuRun {
  int exitCode;
  std::string out;
};

DbuRun evalCases(const std::string& args) {
  int status = 0;
  std::string out = runCommand(std::string(ORVA_BIN_DIR) + "/orva-dbu eval-cases " + args + " 2>&1", &status);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A case file of the given cases, in a scratch directory (no table beside it).
std::string writeCases(const ScratchDir& dir, const std::vector<nlohmann::json>& cases) {
  nlohmann::json doc;
  doc["cases"] = cases;
  const std::string path = dir.file("cases.json");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is handed to the program.
  std::ofstream(path) << doc.dump();
  return path;
}

TEST(DbuEvalCases, ListsEachFailingCaseAndCountsLast) {
  const nlohmann::json all = readJson(expressionFixture("rtl_cases.json"));
  // A null value means "not found yet", so the loop below keeps the first match of each kind.
  nlohmann::json good, wrongValue, wrongError;
  for (const auto& c : all["cases"]) {
    // A character result is wanted because the wrong value is made by appending "?" to it.
    if (good.is_null() && c.contains("result") && c["result"]["type"] == "C") good = c;
    if (wrongError.is_null() && c.contains("error")) wrongError = c;
  }
  ASSERT_FALSE(good.is_null());
  ASSERT_FALSE(wrongError.is_null());
  wrongValue = good;
  wrongValue["id"] = "made-up-1";
  wrongValue["result"]["value"] = good["result"]["value"].get<std::string>() + "?";
  wrongError["id"] = "made-up-2";
  // One more than the right subcode leaves the rest of the error as it was, so the case fails on
  // that number alone.
  wrongError["error"]["subcode"] = wrongError["error"]["subcode"].get<int>() + 1;

  ScratchDir dir;
  const std::string table = expressionFixture("expr.dbf");
  const DbuRun pass = evalCases(writeCases(dir, {good}) + " --table " + table);
  EXPECT_EQ(pass.exitCode, 0) << pass.out;
  EXPECT_EQ(pass.out, "1 passed, 0 failed\n");

  const DbuRun fail = evalCases(writeCases(dir, {good, wrongValue, wrongError}) + " --table " + table);
  EXPECT_EQ(fail.exitCode, 1) << fail.out;
  // Position 0 means nothing is printed before the first failure, not even a line for the good
  // case that ran ahead of it.
  EXPECT_EQ(fail.out.find("FAIL made-up-1 " + good["expr"].get<std::string>() + " -- "), 0u) << fail.out;
  EXPECT_NE(fail.out.find("\nFAIL made-up-2 " + wrongError["expr"].get<std::string>() + " -- code want"), std::string::npos)
      << fail.out;
  EXPECT_TRUE(fail.out.ends_with("\n1 passed, 2 failed\n")) << fail.out;
}

TEST(DbuEvalCases, ReadsTheTableBesideTheCaseFileByDefault) {
  ScratchDir dir;
  // The name steps out of the tables directory to reach the expression table. No --table is given
  // below, so the program has to find this copy itself.
  dir.copyFixture("../expr/expr", {".dbf", ".fpt"});
  const nlohmann::json all = readJson(expressionFixture("expr_cases.json"));
  const DbuRun r = evalCases(writeCases(dir, {all["cases"][0]}));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  const DbuRun missing = evalCases(dir.file("no-such.json"));
  EXPECT_EQ(missing.exitCode, 1) << missing.out;
}

}  // namespace
}  // namespace orva::rdd::test
