/*
 * Runs expression cases against a disposable copy of a table and gathers one line per failure. For
 * each case, runCase gets a callback that obtains the scratch area, moves it to the case's record
 * and hands it over as the record source. The copy is made on first use and renewed around writing
 * cases, so cases share it only while they just read. The thread's settings are saved before the
 * first case and put back after the last.
 */
#include "rdd/dbu/eval_cases.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "rdd/dbf_work_area.h"
#include "xbase/cases/case_check.h"
#include "xbase/settings.h"

namespace orva::rdd::dbu {

namespace fs = std::filesystem;

namespace {

// The table of the cases, copied (with its memo and index files) into a scratch directory so
// that cases that write fields never touch the original; a writing case gets a fresh copy
// before it and leaves a dirty one behind.
class ScratchTable {
 public:
  explicit ScratchTable(const fs::path& table) : source_(table) {
    // mkdtemp replaces the X characters in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "orva-eval-cases-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a scratch directory");
    dir_ = tmpl;
    alias_ = source_.stem().string();
    for (char& ch : alias_) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  ~ScratchTable() {
    if (area_) area_->close();
    // With an error_code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ScratchTable(const ScratchTable&) = delete;
  ScratchTable& operator=(const ScratchTable&) = delete;

  // For the cases read, read, write, read, the files are copied before the first, third and
  // fourth. A returned reference lasts only until the next copy, which replaces the area.
  DbfWorkArea& area(bool writes) {
    if (!area_ || dirty_ || writes) restore();
    dirty_ = writes;
    return *area_;
  }

 private:
  void restore() {
    // The old area must let go of its files before they are overwritten.
    if (area_) area_->close();
    area_.reset();
    const std::string stem = source_.stem().string();
    // A bare file name has an empty parent path, which directory_iterator would reject, hence the
    // dot.
    for (const auto& entry : fs::directory_iterator(source_.parent_path().empty() ? fs::path(".") : source_.parent_path())) {
      // The stem picks the companions: expr.dbf brings expr.fpt and expr.cdx along.
      if (entry.is_regular_file() && entry.path().stem().string() == stem)
        fs::copy_file(entry.path(), dir_ / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    TableOpenOptions options;
    options.driver = Driver::Cdx;
    area_ = DbfWorkArea::open((dir_ / source_.filename()).string(), alias_, options);
  }

  fs::path source_, dir_;
  std::string alias_;
  std::unique_ptr<DbfWorkArea> area_;
  bool dirty_ = false;
};

std::string oneLine(std::string s) {
  for (char& ch : s)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return s;
}

}  // namespace

EvalCasesSummary runEvalCases(const std::string& casesPath, const std::string& tablePath) {
  std::ifstream in(casesPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + casesPath);
  const nlohmann::json doc = nlohmann::json::parse(in);
  const fs::path table = tablePath.empty() ? fs::path(casesPath).parent_path() / "expr.dbf" : fs::path(tablePath);
  if (!fs::exists(table)) throw std::runtime_error("no table " + table.string());

  const xbase::ThreadSettings saved = xbase::threadSettings();
  ScratchTable scratch(table);
  EvalCasesSummary summary;
  const auto prepare = [&](const nlohmann::json& c) -> xbase::RecordSource* {
    // The mere presence of the "note" key marks a case as writing, whatever its value.
    DbfWorkArea& area = scratch.area(c.contains("note"));
    area.goTo(c["recno"].get<uint32_t>());
    return &area;
  };
  for (const auto& c : doc.at("cases")) {
    const std::vector<std::string> problems = xbase::cases::runCase(c, prepare);
    if (problems.empty()) {
      ++summary.passed;
      continue;
    }
    ++summary.failed;
    std::string line = "FAIL " + c["id"].get<std::string>() + " " + c["expr"].get<std::string>() + " --";
    // Two problems a and b end the line as "-- a; b".
    for (size_t i = 0; i < problems.size(); ++i) line += (i ? "; " : " ") + problems[i];
    summary.failures.push_back(oneLine(std::move(line)));
  }
  xbase::threadSettings() = saved;
  return summary;
}

int printEvalCases(const EvalCasesSummary& summary, std::FILE* out) {
  for (const auto& line : summary.failures) std::fprintf(out, "%s\n", line.c_str());
  std::fprintf(out, "%d passed, %d failed\n", summary.passed, summary.failed);
  // An empty case list counts as success.
  return summary.failed == 0 ? 0 : 1;
}

}  // namespace orva::rdd::dbu
