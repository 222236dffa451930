/*
 * Passes hand-made runtime errors to the server's error handler and checks the action it returns,
 * the network-error flag it sets and the text it logs. The flag and the log directory are global,
 * so the fixture gives each test a fresh directory and a cleared flag.
 */
#include "server/error_module.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/log.h"

namespace orva {
namespace {

using xbase::ErrorAction;
using xbase::RuntimeError;

class ErrorModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = orva::testing::scratchRoot() + "/errmod_XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    szDirBase = dir_ + "/";
    orva_SetNetErr(false);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A log that was not written reads as an empty string, which lets a test check that nothing was
  // logged.
  std::string mainLog() {
    std::ifstream in(szDirBase + "orvadb.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

RuntimeError error(int gen, int sub, int os, bool retry, bool subst, bool dflt) {
  RuntimeError e(gen, sub, "op");
  e.osCode = os;
  e.canRetry = retry;
  e.canSubstitute = subst;
  e.canDefault = dflt;
  return e;
}

TEST_F(ErrorModule, HandlerRules) {
  struct Case {
    RuntimeError e;
    ErrorAction action;
    bool netErr;
    // The same codes can end differently: 21/1001 with OS code 32 takes the default and sets the
    // flag, but with OS code 2 it breaks and is logged. Error 1 breaks even though substitution is
    // allowed.
    bool logged;
  } cases[] = {
      {error(5, 1340, 0, false, true, false), ErrorAction::Substitute, false, false},
      {error(5, 1340, 0, false, false, false), ErrorAction::Break, false, true},
      {error(41, 1021, 0, true, false, false), ErrorAction::Retry, false, false},
      {error(21, 1001, 32, false, false, true), ErrorAction::Default, true, false},
      {error(21, 1001, 2, false, false, true), ErrorAction::Break, false, true},
      {error(40, 1024, 0, false, false, true), ErrorAction::Default, true, false},
      {error(1, 1081, 0, false, true, false), ErrorAction::Break, false, true},
  };
  for (Case& c : cases) {
    // Flag and log are cleared for each row, or the result of the row before would show up in this
    // one.
    orva_SetNetErr(false);
    std::filesystem::remove(szDirBase + "orvadb.log");
    const xbase::ErrorOutcome out = DEFERROR(c.e);
    EXPECT_EQ(out.action, c.action) << c.e.genCode << "/" << c.e.subCode;
    EXPECT_EQ(orva_NetErr(), c.netErr) << c.e.genCode;
    const std::string log = mainLog();
    EXPECT_EQ(log.find("Error BASE/") != std::string::npos, c.logged) << log;
    if (c.action == ErrorAction::Substitute) {
      EXPECT_EQ(out.value.asInteger(), 0);
    }
  }
}

TEST_F(ErrorModule, OsCodeIsNamedAndNoConnectionIsReported) {
  RuntimeError e = error(21, 1001, 2, false, false, true);
  e.subsystem = "DBFCDX";
  DEFERROR(e);
  const std::string log = mainLog();
  EXPECT_NE(log.find("Error DBFCDX/1001  Open error: op (DOS Error 2)"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR! SETHRBERROR - pUStru not found!"), std::string::npos);
}

TEST_F(ErrorModule, ErrorStringCarriesCodesFlagsAndName) {
  RuntimeError e = error(21, 1001, 32, true, false, true);
  // The last number combines the permissions: retry and default together give 5, substitute alone
  // gives 2. The tab stays even when the name is empty.
  EXPECT_EQ(ERRORSTR("-004:", e, "data/cust.dbf"), "-004:21-1001-32-5\tdata/cust.dbf");
  RuntimeError s = error(1, 1081, 0, false, true, false);
  EXPECT_EQ(ERRORSTR("-003:", s, ""), "-003:1-1081-0-2\t");
}

}  // namespace
}  // namespace orva
