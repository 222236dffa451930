// The installed tree: "cmake --install" into a scratch prefix, then the programs, the example
// configuration and the systemd unit found where the operations guide says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"

namespace orva::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns its exit status, or -1 when a signal ended it.
// Standard error is folded into the captured text, so a failing assertion can print it.
int sh(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string captured;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) captured.append(buf, n);
  const int st = ::pclose(p);
  // Replaces the caller's string, so a reused one holds the last command's output only.
  if (out) *out = captured;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A file that can't be opened reads as an empty string, with no failure of its own.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Install, TheTreeTheUnitAndTheConfiguration) {
  ScratchDir dir("install");
  const fs::path prefix = fs::path(dir.path()) / "usr";
  std::string out;
  // Everything below reads the installed tree, so a failed install ends the test here and prints
  // its output. The single quotes keep a path with spaces one argument.
  ASSERT_EQ(sh(std::string("'") + ORVA_CMAKE + "' --install '" + ORVA_BUILD_DIR + "' --prefix '" + prefix.string() + "'",
               &out),
            0)
      << out;
  // EXPECT rather than ASSERT lets one run name every absent file.
  for (const char* f : {"lib/orvadb/orvadb", "lib/orvadb/orvadb.ini", "bin/orva-cli", "bin/orva-dbu",
                        "lib/systemd/system/orvadb.service", "share/doc/orvadb/protocol.md",
                        "share/doc/orvadb/configuration.md", "share/doc/orvadb/operations.md",
                        "share/doc/orvadb/orvadb.ini.example"})
    EXPECT_TRUE(fs::exists(prefix / f)) << f;
  // exists() would follow the link and accept a plain copy, so the link itself is tested.
  EXPECT_TRUE(fs::is_symlink(prefix / "bin/orvadb"));
  EXPECT_EQ(slurp(prefix / "lib/orvadb/orvadb.ini"), slurp(fs::path(ORVA_SOURCE_DIR) / "packaging/orvadb.ini.example"));

  const std::string unit = slurp(prefix / "lib/systemd/system/orvadb.service");
  // The unit must name the program under the scratch prefix, and the newline in the pattern makes
  // "test" the last argument.
  EXPECT_NE(unit.find("ExecStart=" + (prefix / "lib/orvadb/orvadb").string() + " test\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("User=orvadb\n"), std::string::npos) << unit;
  // On a machine without systemd-analyze the lookup returns non-zero and the unit's syntax check
  // is skipped.
  if (sh("command -v systemd-analyze >/dev/null") == 0) {
    EXPECT_EQ(sh("systemd-analyze verify '" + (prefix / "lib/systemd/system/orvadb.service").string() + "'", &out), 0)
        << out;
  }

  // The link in bin/ runs the program in its own directory, where it finds its configuration.
  EXPECT_EQ(sh("'" + (prefix / "bin/orvadb").string() + "' --help", &out), 0);
  EXPECT_NE(out.find("  install "), std::string::npos) << out;

  // A second install keeps the administrator's configuration.
  std::ofstream(prefix / "lib/orvadb/orvadb.ini") << "[MAIN]\nPORT=3000\n";
  ASSERT_EQ(sh(std::string("'") + ORVA_CMAKE + "' --install '" + ORVA_BUILD_DIR + "' --prefix '" + prefix.string() + "'"),
            0);
  // The text written above differs from the shipped example, so replacing or merging the file
  // would both show here.
  EXPECT_EQ(slurp(prefix / "lib/orvadb/orvadb.ini"), "[MAIN]\nPORT=3000\n");
}

}  // namespace
}  // namespace orva::testing
