/*
 * Writes one crash report into a temporary file through a plain descriptor, then reads it back and
 * matches its full text against the expected form.
 */
#include "server/crash.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

namespace orva {
namespace {

TEST(CrashReport, HeaderErrorLineAndRule) {
  std::string path = orva::testing::scratchRoot() + "/crash_XXXXXX";
  char* name = path.data();
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  writeCrashReport(fd, 9009, "hb_xgrab can't allocate memory", "p1", "p2");
  ::close(fd);
  FILE* f = std::fopen(name, "rb");
  char buf[1024] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::remove(name);
  const std::string report(buf, n);
  // regex_match has to cover the whole report, so extra text before or after these three lines
  // fails too. The time is matched by shape alone.
  const std::regex form(
      "Breakdown at: [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
      "Unrecoverable error 9009: hb_xgrab can't allocate memory p1 p2\n"
      "-{72}\n");
  EXPECT_TRUE(std::regex_match(report, form)) << report;
}

}  // namespace
}  // namespace orva
