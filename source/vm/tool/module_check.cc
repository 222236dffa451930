/*
 * Runs function modules and tells how their results differ from recorded ones. checkModules walks
 * the JSON entries and hands each to runModule, which resets the calling thread's settings and
 * memvars, loads the module, runs its init step, calls the function and turns the value into two
 * hex strings. A RuntimeError from the module becomes text in the RunResult, so one failing module
 * doesn't end the check, while other exception types reach the caller.
 */
#include "vm/tool/module_check.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "vm/module.h"
#include "xbase/error.h"
#include "xbase/memvar.h"
#include "xbase/serialize.h"
#include "xbase/settings.h"

namespace orva::vm::tool {

namespace {

// The loop variable is unsigned so that a byte from 0x80 up gives table indexes 0 to 15 and not
// negative ones. Digits are lower case, and checkModules compares them as they are, so the
// expected hex has to be lower case too.
std::string toHex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) { out.push_back(d[c >> 4]); out.push_back(d[c & 15]); }
  return out;
}

// A command-line argument as an item: NIL, .T./.F., a number, else a string.
xbase::Value parseArg(const std::string& a) {
  if (a == "NIL") return {};
  if (a == ".T." || a == ".t.") return xbase::Value::logical(true);
  if (a == ".F." || a == ".f.") return xbase::Value::logical(false);
  if (!a.empty()) {
    // `used` receives the number of characters converted. "12x" stops after 2 of 3, fails the size
    // test and ends up as a string, as does text that makes stoll or stod throw, such as "abc" or
    // an integer out of range.
    size_t used = 0;
    try {
      if (a.find('.') == std::string::npos) {
        const long long v = std::stoll(a, &used);
        if (used == a.size()) return xbase::Value::integer(v);
      } else {
        const double d = std::stod(a, &used);
        const size_t dot = a.find('.');
        // The digits typed after the point become the decimals: "1.50" has size 4 and its dot at
        // 1, so 4 - 1 - 1 = 2.
        if (used == a.size()) return xbase::Value::numberDec(d, int(a.size() - dot - 1));
      }
    } catch (const std::exception&) {
    }
  }
  return xbase::Value::string(a);
}

}  // namespace

RunResult runModule(const std::string& path, const std::string& function, const std::vector<std::string>& args) {
  RunResult r;
  // Each module runs as in a fresh process: default settings, no memvars.
  xbase::threadSettings() = xbase::ThreadSettings{};
  xbase::clearMemvars();
  try {
    auto m = Module::loadFile(path);
    m->runInit();
    std::vector<xbase::Value> values;
    for (const std::string& a : args) values.push_back(parseArg(a));
    const xbase::Value v = m->call(function, values);
    r.ok = true;
    r.hexNumSize = toHex(xbase::serialize(v, xbase::kSerializeNumSize));
    r.hex = toHex(xbase::serialize(v));
    xbase::breakCycles(v);
  } catch (const xbase::RuntimeError& e) {
    r.error = "error " + std::to_string(e.genCode) + "/" + std::to_string(e.subCode) + " " + e.description +
              (e.operation.empty() ? "" : " (" + e.operation + ")");
  }
  xbase::clearMemvars();
  return r;
}

std::vector<ModuleOutcome> checkModules(const std::string& expectedJson, const std::string& dir) {
  std::ifstream in(expectedJson, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + expectedJson);
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::vector<ModuleOutcome> out;
  for (const auto& [name, entry] : doc.at("modules").items()) {
    ModuleOutcome o{name, {}};
    const std::string file = entry.value("module", name + ".hrb");
    const auto& expect = entry.at("result");
    const RunResult r = runModule(dir + "/" + file, "TEST", {});
    // A missing status counts as an expected error. In that case any runtime error passes, since
    // its text isn't compared.
    if (expect.value("status", "") != "ok") {
      if (r.ok) o.difference = "expected an error, got a result";
    } else if (!r.ok) {
      o.difference = r.error;
    } else if (r.hexNumSize != expect.value("hex_numsize", "")) {
      o.difference = "hex_numsize " + r.hexNumSize + " != " + expect.value("hex_numsize", "");
    } else if (r.hex != expect.value("hex", "")) {
      o.difference = "hex " + r.hex + " != " + expect.value("hex", "");
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace orva::vm::tool
