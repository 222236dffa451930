// orva-hrb: looks into and runs function modules.
//   orva-hrb dump MODULE.hrb
//   orva-hrb run MODULE.hrb [FUNCTION [ARG...]]     (default TEST)
//   orva-hrb check EXPECTED.json DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vm/hrb_file.h"
#include "vm/module_dump.h"
#include "vm/tool/module_check.h"
#include "xbase/error.h"

namespace {

constexpr const char* kUsage =
    "usage: orva-hrb dump MODULE.hrb\n"
    "       orva-hrb run MODULE.hrb [FUNCTION [ARG...]]   (default TEST)\n"
    "       orva-hrb check EXPECTED.json DIR\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orva::vm;
  // Help is looked for before the argument count is checked, so `orva-hrb --help` alone prints to
  // stdout and exits 0. Too few arguments or another leading dash goes through usage(), which
  // writes to stderr and gives 2.
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3 || argv[1][0] == '-') return usage();
  const std::string cmd = argv[1];
  try {
    if (cmd == "dump") {
      std::ifstream in(argv[2], std::ios::binary);
      if (!in) { std::fprintf(stderr, "cannot read %s\n", argv[2]); return 1; }
      std::stringstream ss;
      ss << in.rdbuf();
      std::cout << dumpModule(parseHrb(ss.str()));
      return 0;
    }
    if (cmd == "run") {
      const std::string fn = argc > 3 ? argv[3] : "TEST";
      // Arguments for the function start at index 4, after module and function name. The clamp
      // keeps the range valid when they are left out: with argc 3 both ends are argv + 3 and the
      // vector is empty.
      std::vector<std::string> args(argv + std::min(argc, 4), argv + argc);
      const tool::RunResult r = tool::runModule(argv[2], fn, args);
      if (!r.ok) { std::cout << r.error << "\n"; return 1; }
      std::cout << "hex_numsize " << r.hexNumSize << "\nhex " << r.hex << "\n";
      return 0;
    }
    // The count has to match exactly. A check with a missing or extra argument enters no branch
    // and falls through to usage() at the end, as an unknown command does.
    if (cmd == "check" && argc == 4) {
      const auto outcomes = tool::checkModules(argv[2], argv[3]);
      int passed = 0, failed = 0;
      for (const auto& o : outcomes) {
        if (o.difference.empty()) { ++passed; continue; }
        ++failed;
        std::cout << "FAIL " << o.module << " -- " << o.difference << "\n";
      }
      std::cout << passed << " passed, " << failed << " failed\n";
      // Differences give exit code 1, so that scripts can tell them from the 2 of a wrong command
      // line.
      return failed == 0 ? 0 : 1;
    }
  } catch (const orva::xbase::RuntimeError& e) {
    std::cout << "error " << e.genCode << "/" << e.subCode << " " << e.description << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orva-hrb: %s\n", e.what());
    return 1;
  }
  return usage();
}
