// orva-dbu's commands on copies of the golden tables.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "test_util.h"

namespace orva::rdd::test {
namespace {

// Each test runs the orva-dbu program as a shell command and checks its exit code and its printed
// text, with stderr merged in so that error messages can be matched too. Tests that damage or
// change a table first copy it into a ScratchDir, and the others name the golden table directly. A
// change made by one command is checked by running a second one, such as dump after pack, so each
// step sees only what reached the files.
struct DbuResult {
  int exitCode;
  std::string out;
};

DbuResult dbu(const std::string& args) {
  int status = 0;
  std::string out = runCommand(std::string(ORVA_BIN_DIR) + "/orva-dbu " + args + " 2>&1", &status);
  // A process that did not exit normally gives -1, which matches none of the codes 0, 1 and 2
  // expected below.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Dbu, StructListsTheVisibleFields) {
  DbuResult r = dbu("struct " + fixture("types_cdx.dbf"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("C300       C   300   0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("N10_2      N    10   2"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("_NullFlags"), std::string::npos);
  EXPECT_NE(r.out.find("records: 20"), std::string::npos);
}

TEST(Dbu, CheckPassesGoodTablesAndNamesDamagedRecords) {
  for (const char* t : {"types_cdx.dbf", "types_ntx.dbf", "types_smt.dbf", "people_cdx.dbf"}) {
    DbuResult r = dbu("check " + fixture(t));
    EXPECT_EQ(r.exitCode, 0) << t << ": " << r.out;
  }
  ScratchDir dir;
  std::string path = dir.copyFixture("types_cdx", {".dbf", ".fpt"});
  {
    // Opening for both reading and writing keeps the existing bytes, where writing alone would
    // truncate the table. The block ends the stream's life, so the change is written out before
    // the check runs.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // The offset is the header, one whole record and the field's place in the next one: 1090 + 786
    // + 626 = 2502.
    f.seekp(1090 + 786 + 626);  // record 2, field M: a block far beyond the memo file
    f.write("  99999999", 10);
  }
  DbuResult r = dbu("check " + path);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("record 2 field M"), std::string::npos) << r.out;
}

TEST(Dbu, PackAndZapChangeTheTable) {
  ScratchDir dir;
  std::string path = dir.copyFixture("types_ntx", {".dbf", ".dbt"});
  DbuResult r = dbu("pack " + path);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("packed: 17 records"), std::string::npos) << r.out;
  r = dbu("dump " + path);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  nlohmann::json d = nlohmann::json::parse(r.out);
  EXPECT_EQ(d["records"].size(), 17u);
  for (const auto& rec : d["records"]) EXPECT_FALSE(rec["del"].get<bool>());
  r = dbu("zap " + path);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  r = dbu("dump " + path);
  d = nlohmann::json::parse(r.out);
  EXPECT_EQ(d["header"]["reccount"], 0);
  EXPECT_TRUE(d["header"]["eof_marker"].get<bool>());
  // An emptied table is its header and the single end-of-file byte.
  EXPECT_EQ(d["header"]["file_size"], d["header"]["header_len"].get<int>() + 1);
}

TEST(Dbu, EvalComputesAnExpressionOnEveryRecord) {
  DbuResult r = dbu("eval 'UPPER(TRIM(C10)) + \"|\" + STR(N5, 6)' " + fixture("types_ntx.dbf"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // STR pads to six places, so 12345 gets one leading space and 20 gets four; the record number
  // and a tab come first.
  EXPECT_NE(r.out.find("2\tHELLO| 12345\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3\tHELLO| -9999\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("20\tLAST|    20\n"), std::string::npos) << r.out;
  r = dbu("eval 'NOSUCHFIELD + 1' " + fixture("types_ntx.dbf"));
  EXPECT_EQ(r.exitCode, 1);
  // An unknown name and an incomplete expression both exit with 1, so only the printed codes tell
  // them apart.
  EXPECT_NE(r.out.find("error 14/1003"), std::string::npos) << r.out;
  r = dbu("eval '1 +' " + fixture("types_ntx.dbf"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("error 7/1449"), std::string::npos) << r.out;
}

TEST(Dbu, ErrorsAreReportedWithTheirCodes) {
  DbuResult r = dbu("dump /nonexistent/table.dbf");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("error 21/1001 (os 2)"), std::string::npos) << r.out;
  r = dbu("frobnicate " + fixture("types_cdx.dbf"));
  // An unknown command exits with 2, apart from the 1 of a command that failed.
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace orva::rdd::test
