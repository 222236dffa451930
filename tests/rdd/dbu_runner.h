// Running orva-dbu from the order tests: its output and raw exit status, and a manifest key as
// the command line's key options.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "order_test_util.h"
#include "test_util.h"

namespace orva::rdd::test {

struct Dbu {
  std::string out;
  int status = 0;  // as pclose gives it: 0 for a clean exit
};

inline Dbu dbu(const std::string& args) {
  Dbu r;
  r.out = runCommand(std::string(ORVA_BIN_DIR) + "/orva-dbu " + args + " 2>&1", &r.status);
  return r;
}

// " <option> '<key text>' --type <t>" for a manifest key (shell-quoted).
inline std::string keyArgs(const nlohmann::json& k, const std::string& option) {
  std::string t = k["t"], text;
  if (t == "C") text = k.contains("hex") ? unhex(k["hex"]) : k["v"].get<std::string>();
  else if (t == "N") text = k["v"].dump();
  else if (t == "D") text = k["v"].get<std::string>();
  else text = k["v"].get<bool>() ? "T" : "F";
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return " " + option + " " + quoted + "' --type " + t;
}

}  // namespace orva::rdd::test
