// `orva-dbu eval-cases CASES.json [--table TABLE.dbf]`: runs every case of an expression case
// file on a scratch copy of the table (default: expr.dbf beside the case file) with the
// server's own drivers. The unit tests run the case files through the same function.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orva::rdd::dbu {

struct EvalCasesSummary {
  int passed = 0;
  int failed = 0;
  // One "FAIL <id> <expr> -- <what differs>" line per failing case.
  std::vector<std::string> failures;
};

// Throws std::runtime_error when the case file or the table cannot be read.
EvalCasesSummary runEvalCases(const std::string& casesPath, const std::string& tablePath = "");

// Prints the failure lines and, last, "N passed, M failed"; answers the exit status.
int printEvalCases(const EvalCasesSummary& summary, std::FILE* out);

}  // namespace orva::rdd::dbu
