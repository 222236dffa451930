// Every program answers --help and -h with its usage on standard output and exit status 0, and
// an unknown option with its usage on standard error and exit status 2 (never taking it for a
// file name or starting its work).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace orva::testing {
namespace {

int run(const std::string& cmd, std::string* out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string captured;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) captured.append(buf, n);
  const int st = ::pclose(p);
  *out = captured;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(ToolUsage, HelpOnStdoutBadOptionsOnStderr) {
  std::stringstream tools(ORVA_TOOLS);
  std::string tool;
  int checked = 0;
  while (std::getline(tools, tool, ',')) {
    const std::string exe = std::string(ORVA_BIN_DIR) + "/" + tool;
    std::string out;
    for (const char* help : {"--help", "-h"}) {
      EXPECT_EQ(run(exe + " " + help + " 2>/dev/null", &out), 0) << tool << " " << help;
      EXPECT_NE(out.find("usage: " + tool), std::string::npos) << tool << " " << help << ": " << out;
    }
    EXPECT_EQ(run(exe + " --no-such-option 2>/dev/null", &out), 2) << tool;
    EXPECT_EQ(out, "") << tool;
    EXPECT_EQ(run(exe + " --no-such-option 2>&1 >/dev/null", &out), 2) << tool;
    EXPECT_NE(out.find("usage: " + tool), std::string::npos) << tool << ": " << out;
    ++checked;
  }
  EXPECT_GE(checked, 6);  // the list from the build is not empty
}

}  // namespace
}  // namespace orva::testing
