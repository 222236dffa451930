// Helpers shared by the driver tests: scratch directories, fixture paths, JSON comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace orva::rdd::test {

inline std::string fixture(const std::string& name) {
  return std::string(ORVA_FIXTURES_DIR) + "/tables/" + name;
}

inline nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// A fresh directory under the test scratch root, removed at the end of the test.
class ScratchDir {
 public:
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Copies a fixture table (and its memo file) into the directory; answers the table path.
  std::string copyFixture(const std::string& name, const std::vector<std::string>& exts) const {
    std::string base = std::filesystem::path(name).filename().string();
    for (const auto& ext : exts)
      std::filesystem::copy_file(fixture(name + ext), file(base + ext),
                                 std::filesystem::copy_options::overwrite_existing);
    return file(base + ".dbf");
  }
  const std::string& path() const { return dir_.path(); }

 private:
  orva::testing::ScratchDir dir_{"rdd"};
};

// Compares two JSON values; numbers equal when both are integers and equal, or within a
// relative 1e-12 otherwise. Differences are appended to diffs with their path.
inline void compareJson(const nlohmann::json& got, const nlohmann::json& want, const std::string& path,
                        std::vector<std::string>& diffs) {
  if (diffs.size() > 20) return;
  if (want.is_number() && got.is_number()) {
    if (want.is_number_integer() && got.is_number_integer()) {
      if (want.get<int64_t>() != got.get<int64_t>() && want.dump() != got.dump())
        diffs.push_back(path + ": " + got.dump() + " != " + want.dump());
      return;
    }
    double a = got.get<double>(), b = want.get<double>();
    if (std::fabs(a - b) > 1e-12 * std::max(1.0, std::fabs(b))) diffs.push_back(path + ": " + got.dump() + " != " + want.dump());
    return;
  }
  if (want.type() != got.type()) {
    diffs.push_back(path + ": type " + got.dump().substr(0, 60) + " vs " + want.dump().substr(0, 60));
    return;
  }
  if (want.is_object()) {
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key())) diffs.push_back(path + "." + it.key() + ": missing");
      else compareJson(got[it.key()], it.value(), path + "." + it.key(), diffs);
    }
    for (auto it = got.begin(); it != got.end(); ++it)
      if (!want.contains(it.key())) diffs.push_back(path + "." + it.key() + ": not expected");
    return;
  }
  if (want.is_array()) {
    if (want.size() != got.size()) diffs.push_back(path + ": " + std::to_string(got.size()) + " elements, want " + std::to_string(want.size()));
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
      compareJson(got[i], want[i], path + "[" + std::to_string(i) + "]", diffs);
    return;
  }
  if (want != got) diffs.push_back(path + ": " + got.dump().substr(0, 80) + " != " + want.dump().substr(0, 80));
}

inline std::string joinDiffs(const std::vector<std::string>& diffs) {
  std::string s;
  for (const auto& d : diffs) s += d + "\n";
  return s;
}

// Runs a command and answers its standard output and exit status.
inline std::string runCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

}  // namespace orva::rdd::test
