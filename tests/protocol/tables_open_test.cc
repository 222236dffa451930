// Opening, creating and closing tables over the protocol: area IDs, sharing, path handling
// inside the data directory, and the failure replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>

#include "table_server.h"

namespace orva::testing {
namespace {

namespace fs = std::filesystem;
using client::FieldDesc;

const std::vector<FieldDesc> kNameAge = {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}};

std::string creatRequest(const std::string& file) { return "creat;" + file + ";;2;NAME;C;10;0;AGE;N;3;0;"; }

std::string rawReply(client::Connection& c, const std::string& request) {
  std::string reply;
  EXPECT_TRUE(c.request(request, reply)) << request;
  return reply;
}

TEST(TablesOpen, AreaIdsStartAtOneAndFreedOnesComeBackLastInFirstOut) {
  TableServer ts;
  auto c = ts.server.connect();
  std::vector<uint32_t> ids;
  for (int i = 1; i <= 5; ++i) ids.push_back(areaIdOf(rawReply(c, creatRequest("t" + std::to_string(i)))));
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ask(c, "close;3;"), "++++");
  EXPECT_EQ(ask(c, "close;5;"), "++++");
  EXPECT_EQ(areaIdOf(rawReply(c, creatRequest("t6"))), 5u);
  EXPECT_EQ(areaIdOf(rawReply(c, "open;/t3;;TF;;")), 3u);
  EXPECT_EQ(areaIdOf(rawReply(c, creatRequest("t7"))), 6u);
}

TEST(TablesOpen, SharedOpensShareOneAreaIdAndExclusiveOnesAreRefused) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  createTable(a, "people", kNameAge).close();  // leaves people.dbf on disk
  const uint32_t id = areaIdOf(rawReply(a, "open;/people;;TF;;"));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(areaIdOf(rawReply(b, "open;/PEOPLE.DBF;;TF;;")), id);  // names are compared lower-cased
  // Exclusive use of a table that is open already is refused with the fixed sharing error.
  auto c = ts.server.connect();
  EXPECT_EQ(ask(c, "open;/people;;FF;;"), "-004:21-1023-0-0\t\\people.dbf");
  // A table that its creator has not shared cannot be opened by anybody else.
  ASSERT_NE(areaIdOf(rawReply(a, creatRequest("solo"))), 0u);
  EXPECT_EQ(ask(b, "open;solo;;TF;;"), "-004:21-1023-0-0\tsolo.dbf");
  // Closing one connection's area leaves the table open for the other.
  EXPECT_EQ(ask(a, "close;" + std::to_string(id) + ";"), "++++");
  EXPECT_EQ(ask(b, "rcou;" + std::to_string(id) + ";"), "+0;");
  EXPECT_EQ(ask(a, "rcou;" + std::to_string(id) + ";"), "-001");
}

TEST(TablesOpen, TheOpenReplyCarriesStructureOrdersAndTheFirstRecord) {
  TableServer ts;
  auto c = ts.server.connect();
  auto t = createTable(c, "t", kNameAge);
  ASSERT_NE(t.append({{1, "Smith"}, {2, "42"}}, false, true), 0u);
  t.close();
  auto reopened = openTable(c, "t");
  ASSERT_EQ(reopened.fields().size(), 2u);
  EXPECT_EQ(reopened.fields()[0].name, "NAME");
  EXPECT_EQ(reopened.fields()[1].type, 'N');
  EXPECT_EQ(reopened.fields()[1].len, 3);
  EXPECT_TRUE(reopened.orders().empty());
  EXPECT_EQ(reopened.memoInfo(), ".fpt;2;0;");  // the default driver is DBFCDX
  EXPECT_EQ(reopened.current().recNo, 1u);
  EXPECT_EQ(reopened.current().values, (std::vector<std::string>{"Smith", "42"}));
}

TEST(TablesOpen, ClientsFrom208GetTheLastUpdateDate) {
  TableServer ts;
  for (const char* version : {"2.07", "2.08"}) {
    auto c = ts.server.connect();
    ASSERT_EQ(ask(c, std::string("intro;") + version + ";pc;app;").substr(0, 1), "+");
    const std::string reply = rawReply(c, creatRequest(std::string("/v") + version[3]));
    ASSERT_EQ(ask(c, "close;" + std::to_string(areaIdOf(reply)) + ";"), "++++");
    ASSERT_NE(areaIdOf(reply), 0u);
    const std::string open = rawReply(c, std::string("open;/v") + version[3] + ";;TF;;");
    const size_t k = static_cast<unsigned char>(open[0]);
    const std::string body = open.substr(1 + k);
    // "+<id>;0;.fpt;2;0;" then the date (2.08) or the field count (2.07).
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) pos = body.find(';', pos) + 1;
    const std::string next = body.substr(pos, body.find(';', pos) - pos);
    EXPECT_EQ(next.size(), version[3] == '8' ? 8u : 1u) << version << ": " << body;
  }
}

TEST(TablesOpen, MalformedRequestsAndFailures) {
  TableServer ts;
  auto c = ts.server.connect();
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"open;;a;TF;;", "-002"},                       // no file name
      {"open;t.dbf", "-002"},                         // file item not ended
      {"open;t.dbf;a", "-002"},                       // alias not ended
      {"open;t.dbf;a;TF", "-002"},                    // mode not ended
      {"creat;;a;1;F;C;1;0;", "-002"},
      {"creat;t", "-002"},
      {"creat;t;a", "-002"},
      {"creat;t;a;0;", "-003"},                       // no fields
      {"creat;t;a;x;", "-003"},
      {"creat;t.txt;a;1;F;C;1;0;", "-004"},           // only .dbf without ENABLEANYEXT
      {"close;", "-002"},
      {"close;0;", "-002"},
      {"close;7", "-002"},
      {"close;7;", "-004"},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(c, k.request), k.reply) << k.request;
  const std::string missing = ask(c, "open;/Data/Sales;;TF;;");
  EXPECT_EQ(missing.rfind("-003:21-1001-", 0), 0u) << missing;
  // Named as the client named it, relative to the data directory, which the reply never shows.
  EXPECT_EQ(missing.substr(missing.find('\t')), "\t\\Data\\Sales.dbf") << missing;
  EXPECT_EQ(ask(c, "creat;nodir/t;a;1;F;C;1;0;").substr(0, 5), "-011:");
  EXPECT_EQ(ask(c, "creat;nodir/t;a;1;F;C;1;0;").find(ts.data), std::string::npos);
  // A field the driver cannot make fails the create with its error.
  EXPECT_EQ(ask(c, "creat;bad;a;1;F;X;10;0;").rfind("-011:", 0), 0u);
  EXPECT_FALSE(fs::exists(ts.data + "/bad.dbf"));
  EXPECT_FALSE(fs::exists(ts.data + "/t.dbf"));
  EXPECT_FALSE(fs::exists(ts.data + "/t.txt"));
  // A name without extension gets ".dbf".
  EXPECT_NE(areaIdOf(rawReply(c, "creat;x;a;1;N;C;10;0;")), 0u);
  EXPECT_TRUE(fs::exists(ts.data + "/x.dbf"));
}

TEST(TablesOpen, NamesNeverLeaveTheDataDirectory) {
  TableServer ts;
  // A table beside the data directory that no request may reach.
  fs::copy_file(std::string(ORVA_FIXTURES_DIR) + "/tables/types_cdx.dbf", ts.server.dir() + "outside.dbf");
  auto c = ts.server.connect();
  for (const std::string name : {"../outside", "..\\outside.dbf", "/../outside", "sub/../../outside", "a/..\\../outside"}) {
    const std::string reply = ask(c, "open;" + name + ";;TF;;");
    EXPECT_EQ(reply.rfind("-003:", 0), 0u) << name << ": " << reply;
    const std::string stem = name.substr(0, name.rfind(".dbf"));
    EXPECT_EQ(ask(c, "creat;" + stem + "2;;1;F;C;1;0;").rfind("-011:", 0), 0u) << name;
  }
  EXPECT_FALSE(fs::exists(ts.server.dir() + "outside2.dbf"));
  // Absolute names and drive letters stay inside too.
  const std::string etc = ask(c, "open;/etc/passwd;;TF;;");
  EXPECT_EQ(etc.rfind("-003:", 0), 0u) << etc;
  fs::create_directories(ts.data + "/sub");
  const std::string drive = rawReply(c, "creat;c:\\sub\\inside;;1;F;C;1;0;");
  ASSERT_NE(areaIdOf(drive), 0u) << text(drive);
  EXPECT_TRUE(fs::exists(ts.data + "/sub/inside.dbf"));
}

TEST(TablesOpen, NoSaveWaOpensEveryTableInAWorkAreaOfItsOwn) {
  TableServer ts("NO_SAVE_WA=1\n", {"types_cdx.dbf", "types_cdx.fpt", "types_cdx.cdx"});
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  const uint32_t first = areaIdOf(rawReply(a, "open;types_cdx;;TF;;"));
  const uint32_t second = areaIdOf(rawReply(b, "open;types_cdx;;TF;;"));
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  // Each connection reaches only its own.
  EXPECT_EQ(ask(a, "rcou;" + std::to_string(first) + ";"), "+20;");
  EXPECT_EQ(ask(a, "rcou;" + std::to_string(second) + ";"), "-001");
  EXPECT_EQ(ask(b, "rcou;" + std::to_string(second) + ";"), "+20;");
  EXPECT_EQ(ask(b, "close_all;"), "++++");
  EXPECT_EQ(ask(b, "close_all;"), "++++");
}

TEST(TablesOpen, CloseAllAndTheEndOfAConnectionCloseTheirTables) {
  TableServer ts;
  {
    auto a = ts.server.connect();
    auto t = createTable(a, "gone", kNameAge);
    ASSERT_NE(t.append({{1, "x"}}, false, true), 0u);
    EXPECT_EQ(ask(a, "close_all;"), "++++");
    EXPECT_EQ(ask(a, "rcou;" + std::to_string(t.areaId()) + ";"), "-001");
    openTable(a, "gone");
  }  // the connection ends with the table open
  auto b = ts.server.connect();
  // The table record goes with the connection (its own thread releases it a moment after the
  // socket closes): then an exclusive open succeeds.
  std::string reply;
  for (int i = 0; i < 500; ++i) {
    reply = rawReply(b, "open;gone;;FF;;");
    if (areaIdOf(reply) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(areaIdOf(reply), 0u) << text(reply);
}

}  // namespace
}  // namespace orva::testing
