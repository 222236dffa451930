/*
 * Feeds small configuration texts through the server's parser and checks the settings that come
 * out, above all the defaults, limits and line order. The fixture splits a text into lines, groups
 * them into sections, builds an HApp from them and applies it. Some results come back in that
 * HApp, while many others land in global variables shared by the whole process. SetUp therefore
 * resets the globals before a test, and a test that applies several texts resets them in between
 * where an earlier value could otherwise remain.
 */
#include "server/config.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include <unistd.h>

#include <cstdio>

#include "server/log.h"
#include "server/options.h"
#include "server/startup.h"

namespace orva {
namespace {

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAppOptions();
    // A fixed base directory makes derived paths predictable, such as the default accounts file
    // /base/orva_users.
    szDirBase = "/base/";
  }
  // Splits at newlines and drops empty lines, so an empty text gives no lines at all. The last
  // line needs no newline: end is then set to the text's size, and start moves past it, which ends
  // the loop. The HApp is returned for the settings that are not globals.
  HApp apply(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      if (end > start) lines.push_back(content.substr(start, end - start));
      start = end + 1;
    }
    const HApp app = HApp::fromSections(buildSections(lines));
    applyConfiguration(app, "/prog/");
    return app;
  }
};

TEST_F(Config, DefaultsWithoutAnyLine) {
  const HApp app = apply("");
  EXPECT_EQ(app.nPort, 2812);
  EXPECT_FALSE(app.ip.has_value());
  EXPECT_EQ(app.nTimeOut, -1);
  EXPECT_FALSE(pDataPath.has_value());
  EXPECT_EQ(pAccPath.value_or(""), "/base/orva_users");
  EXPECT_EQ(uiCacheRecords, 10);
  EXPECT_EQ(uiInitTablesMax, 5000);
  EXPECT_EQ(uiInitUsersMax, 500);
  EXPECT_EQ(ulVarsMax, 10000u);
  EXPECT_EQ(uiVarLenMax, 10000);
  EXPECT_EQ(iDebugMode, 0);
  EXPECT_EQ(uiUDF, 1);
  EXPECT_EQ(uiDriverDef, 0);
}

TEST_F(Config, PortRangeAndMalformedNumbers) {
  struct Case {
    const char* line;
    int port;
  } cases[] = {{"PORT=3000", 3000}, {"PORT=1999", 2812}, {"PORT=abc", 2812},
               {"port = 3000", 3000}, {"  PORT=3000", 2812}, {"PORT=  4000x", 4000}};
  // No reset is needed between rows, because nPort belongs to the HApp built anew by each call.
  // The rows show that key case and spaces around = do not matter, that spaces before the key make
  // the line go unrecognised, and that "  4000x" is read as 4000 up to the first non-digit.
  for (const Case& c : cases) EXPECT_EQ(apply(c.line).nPort, c.port) << c.line;
}

TEST_F(Config, SectionsNamesAndLaterLinesWin) {
  // Section names match in either case, but spaces inside the brackets make it a different
  // section.
  EXPECT_EQ(apply("[main]\nPORT=3001\nPORT=3002").nPort, 3002);
  EXPECT_EQ(apply("[ MAIN ]\nPORT=3001").nPort, 2812);
  EXPECT_EQ(apply("[OTHER]\nPORT=3001").nPort, 2812);
}

TEST_F(Config, RangesOfTheSizeKeys) {
  struct Case {
    const char* text;
    int32_t tables, users;
    uint16_t cache;
    // The lower limits are exclusive: 100 tables are refused and 101 accepted. A refused value
    // brings back the default instead of keeping an earlier line's, so 2000 followed by 5 gives
    // 500 users. The cache count is cut to 16 bits, and 70000 becomes 4464.
    int debug;
  } cases[] = {
      {"TABLES_MAX=100", 5000, 500, 10, 0},     {"TABLES_MAX=200001", 5000, 500, 10, 0},
      {"TABLES_MAX=101", 101, 500, 10, 0},      {"USERS_MAX=10", 5000, 500, 10, 0},
      {"USERS_MAX=2000", 5000, 2000, 10, 0},    {"USERS_MAX=2000\nUSERS_MAX=5", 5000, 500, 10, 0},
      {"CACHE_RECORDS=abc", 5000, 500, 10, 0},  {"CACHE_RECORDS=0", 5000, 500, 10, 0},
      {"CACHE_RECORDS=70000", 5000, 500, 70000 & 0xFFFF, 0},
      {"DEBUG=-4", 5000, 500, 10, 0},           {"DEBUG=15", 5000, 500, 10, 15},
  };
  for (const Case& c : cases) {
    resetAppOptions();
    apply(c.text);
    EXPECT_EQ(uiInitTablesMax, c.tables) << c.text;
    EXPECT_EQ(uiInitUsersMax, c.users) << c.text;
    EXPECT_EQ(uiCacheRecords, c.cache) << c.text;
    EXPECT_EQ(iDebugMode, c.debug) << c.text;
  }
}

TEST_F(Config, TableWaitMilliseconds) {
  const struct Case {
    const char* text;
    // 1 is accepted, while zero, negative, non-numeric and too large values fall back to 3000.
    uint32_t waitMs;
  } cases[] = {{"", 3000},           {"TABLE_WAIT=250", 250}, {"TABLE_WAIT=1", 1},
               {"TABLE_WAIT=-5", 3000}, {"TABLE_WAIT=600001", 3000}, {"TABLE_WAIT=0", 3000},  {"TABLE_WAIT=x", 3000}};
  for (const Case& c : cases) {
    resetAppOptions();
    apply(c.text);
    EXPECT_EQ(ulTableWaitMs, c.waitMs) << c.text;
  }
}

TEST_F(Config, TableCacheMegabytes) {
  const struct Case {
    const char* text;
    uint32_t mb;
  } cases[] = {{"", 128}, {"TABLE_CACHE_MB=16", 16}, {"TABLE_CACHE_MB=1", 1}, {"TABLE_CACHE_MB=0", 128},
               {"TABLE_CACHE_MB=65537", 128}, {"TABLE_CACHE_MB=x", 128}};
  for (const Case& c : cases) {
    resetAppOptions();
    apply(c.text);
    EXPECT_EQ(ulTableCacheMb, c.mb) << c.text;
  }
}

TEST_F(Config, FlagsMemoTypeDriverAndUdf) {
  // Driver names match in either case. ENABLEUDF=3 leaves the value at 1, whereas 0 in the second
  // text switches it off.
  apply("SHARE_TABLES=yes\nENABLEFILEFUNC=1\nMEMO_TYPE=FPTX\nDEFAULT_DRIVER=NtX\nENABLEUDF=3\nOPTIMIZE=1");
  EXPECT_FALSE(bShareTables);  // only "1" is on
  EXPECT_TRUE(bFileFunc);
  EXPECT_EQ(uiMemoType, 2);
  EXPECT_EQ(uiDriverDef, 1);
  EXPECT_EQ(uiUDF, 1);
  EXPECT_TRUE(bOptimize);
  resetAppOptions();
  apply("MEMO_TYPE=smt\nMEMO_TYPE=ft\nENABLEUDF=0");
  EXPECT_EQ(uiMemoType, 3);  // "ft" changes nothing
  EXPECT_EQ(uiUDF, 0);
}

TEST_F(Config, NoSaveWaTurnsSharingOn) {
  // SHARE_TABLES=0 comes later and still loses: NO_SAVE_WA forces sharing on whatever the line
  // order.
  apply("NO_SAVE_WA=1\nSHARE_TABLES=0");
  EXPECT_TRUE(bNoSaveWA);
  EXPECT_TRUE(bShareTables);
}

TEST_F(Config, DataPathSeparatorsContinuationAndOneTrailingSeparator) {
  // A & at the end of a line joins the next line to it. Backslashes become slashes before one
  // trailing separator is taken off, so two at the end leave one.
  apply("DATAPATH=c:/data/&\nsales/");
  EXPECT_EQ(pDataPath.value_or("?"), "c:/data/sales");
  resetAppOptions();
  apply("DATAPATH=c:\\data\\\\");
  EXPECT_EQ(pDataPath.value_or("?"), "c:/data/");  // only one is removed
  resetAppOptions();
  apply("DATAPATH=");
  EXPECT_FALSE(pDataPath.has_value());
}

TEST_F(Config, LogPathMovesTheLogsAndTheAccountsFile) {
  const HApp app = apply("LOGPATH=/var/log/orva\nPASS_FILE=users.acc");
  EXPECT_EQ(szDirBase, "/var/log/orva/");
  EXPECT_EQ(app.LogFile, "/var/log/orva/");
  EXPECT_EQ(pAccPath.value_or(""), "/var/log/orva/users.acc");
}

TEST_F(Config, DatabaseSectionsPickTheDriverByPrefix) {
  // Four sections give three entries, because the one without DATAPATH is dropped. Stored paths
  // are lower-cased, use slashes and end in one. An entry without DRIVER takes the default known
  // at that point: 0 for /sales/, but 1 for the last, which follows DEFAULT_DRIVER=ntx.
  apply("[DATABASE]\nDataPath=/Sales\n[DATABASE]\nDATAPATH=\\acc\\\nDRIVER=ntx\n"
        "[DATABASE]\nDRIVER=cdx\n[MAIN]\nDEFAULT_DRIVER=ntx\n[DATABASE]\nDATAPATH=/late\n");
  ASSERT_EQ(s_pDB.size(), 3u);
  EXPECT_EQ(s_pDB[0].szPath, "/sales/");
  EXPECT_EQ(s_pDB[0].uiDriver, 0);  // the default as read so far
  EXPECT_EQ(s_pDB[1].szPath, "/acc/");
  EXPECT_EQ(s_pDB[2].uiDriver, 1);  // a DEFAULT_DRIVER line before it reaches it
  EXPECT_EQ(orva_getDriver("/SALES/cust.dbf"), 0);
  EXPECT_EQ(orva_getDriver("\\ACC\\ledger.dbf"), 1);
  EXPECT_EQ(orva_getDriver("/elsewhere/x.dbf"), 1);  // uiDriverDef
  EXPECT_STREQ(orva_Driver(1), "DBFNTX");
  EXPECT_STREQ(orva_Driver(7), "DBFCDX");
}

TEST_F(Config, CipherKeyFromTheConfigurationOrAKeyFile) {
  apply("CRYPT_KEY=abcdefghij");
  EXPECT_EQ(szCryptKey, "abcdefghij");
  std::string path = orva::testing::scratchRoot() + "/key_XXXXXX";
  // mkstemp writes the final name into path's own buffer, so name stays valid as long as path is
  // not changed.
  char* name = path.data();
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "0123456789\r\nignored\n", 21), 21);
  ::close(fd);
  resetAppOptions();
  apply(std::string("CRYPT_KEY_FILE=") + name);
  // The key is the file's first line without its carriage return and newline.
  EXPECT_EQ(szCryptKey, "0123456789");
  std::remove(name);
}

TEST_F(Config, EveryFurtherKeyReachesItsOption) {
  const HApp app = apply("IP=10.0.0.1\nTIMEOUT=250\nPASS_FOR_LOGIN=1\nPASS_FOR_MANAGE=1\nPASS_FOR_DATA=1\n"
                         "CRYPT_TRAFFIC=1\nMAX_VARS_NUMBER=77\nTRIGGER=trg\nPENDINGTRIGGER=ptrg\n"
                         "ENABLESETTRIGGER=1");
  EXPECT_EQ(app.ip.value_or(""), "10.0.0.1");
  EXPECT_EQ(app.nTimeOut, 250);
  EXPECT_TRUE(bPass4L);
  EXPECT_TRUE(bPass4M);
  EXPECT_TRUE(bPass4D);
  EXPECT_TRUE(bCryptTraf);
  EXPECT_EQ(ulVarsMax, 77u);
  EXPECT_EQ(pTrigger.value_or(""), "trg");
  EXPECT_EQ(pPendTrigger.value_or(""), "ptrg");
  EXPECT_TRUE(bSetTrigger);
}

// Both keys set the same option, so the order of the lines decides, not the kind of source. The
// reset between the halves stops the first result from standing in for the second.
TEST_F(Config, TheLaterOfTwoKeyLinesGivesTheKey) {
  std::string path = orva::testing::scratchRoot() + "/key_XXXXXX";
  char* name = path.data();
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "0123456789\n", 11), 11);
  ::close(fd);
  apply(std::string("CRYPT_KEY_FILE=") + name + "\nCRYPT_KEY=abcdefghij");
  EXPECT_EQ(szCryptKey, "abcdefghij");
  resetAppOptions();
  apply(std::string("CRYPT_KEY=abcdefghij\nCRYPT_KEY_FILE=") + name);
  EXPECT_EQ(szCryptKey, "0123456789");
  std::remove(name);
}

TEST_F(Config, OptionsReadBackByNumber) {
  apply("DATAPATH=/d\nENABLEANYEXT=1\nAUTORDER=2\nFORCEOPT=1\nMAX_VAR_SIZE=70000");
  // std::get throws if the variant holds another type, so these lines check the type of an option
  // as well as its value. Numbers without a readable option give monostate.
  EXPECT_EQ(std::get<std::string>(ORVA_GETAPPOPTIONS(1)), "/d");
  EXPECT_EQ(std::get<int64_t>(ORVA_GETAPPOPTIONS(2)), 0);
  EXPECT_EQ(std::get<bool>(ORVA_GETAPPOPTIONS(4)), true);
  EXPECT_EQ(std::get<std::string>(ORVA_GETAPPOPTIONS(8)), "/base/orva_users");
  EXPECT_EQ(std::get<int64_t>(ORVA_GETAPPOPTIONS(19)), 2);
  EXPECT_EQ(std::get<bool>(ORVA_GETAPPOPTIONS(21)), true);
  EXPECT_EQ(std::get<int64_t>(ORVA_GETAPPOPTIONS(25)), 1);
  EXPECT_EQ(uiVarLenMax, 70000 & 0xFFFF);
  for (int n : {0, 12, 13, 17, 22, 24, 26}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ORVA_GETAPPOPTIONS(n))) << n;
  }
}

}  // namespace
}  // namespace orva
