// Runs the modules listed in an expected-results file (the vm/ fixture schema: "modules" ->
// name -> {"module", "result": {"status", "hex_numsize", "hex", ...}}) and compares each result's
// serialization with the expected bytes. Shared by `orva-hrb check` and the tests.
#pragma once

#include <string>
#include <vector>

namespace orva::vm::tool {

struct ModuleOutcome {
  std::string module;
  std::string difference;  // empty when the module passed
};

// Throws std::runtime_error when the expected file cannot be read or parsed.
std::vector<ModuleOutcome> checkModules(const std::string& expectedJson, const std::string& dir);

// "hex_numsize" and "hex" serializations of `TEST()` of one module, or "error ..." text.
struct RunResult {
  bool ok = false;
  std::string hexNumSize, hex, error;
};
RunResult runModule(const std::string& path, const std::string& function, const std::vector<std::string>& args);

}  // namespace orva::vm::tool
