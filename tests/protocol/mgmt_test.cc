// The management command against the real server: statistics, the lists of connections,
// tables and locks, the clock, forced disconnection and the management right.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "table_server.h"

namespace orva::testing {
namespace {

const std::vector<client::FieldDesc> kFields = {{"NAME", 'C', 10, 0}};

std::vector<std::string> fields(const std::string& reply) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t semi = reply.find(';'); semi != std::string::npos; semi = reply.find(';', start)) {
    out.push_back(reply.substr(start, semi - start));
    start = semi + 1;
  }
  return out;
}

// A server whose start-up probe has gone, so that connections take slots 0, 1, 2, ...
struct MgmtServer : TableServer {
  explicit MgmtServer(const std::string& ini = "") : TableServer("DEBUG=1\n" + ini) {
    EXPECT_TRUE(server.waitForLog("DEBUG! close connect"));
  }
};

TEST(Mgmt, StatisticsLineOfAnIdleServer) {
  ServerProcess server("DEBUG=1\n");
  ASSERT_TRUE(server.waitForLog("DEBUG! close connect"));  // the start-up probe has gone
  auto c = server.connect();
  const std::string reply = ask(c, "mgmt;00;");
  ASSERT_EQ(reply[0], '+') << reply;
  const auto f = fields(reply.substr(1));
  ASSERT_EQ(f.size(), 17u) << reply;
  EXPECT_EQ(f[0], "1");      // connections now
  EXPECT_EQ(f[2], "0");      // tables now
  EXPECT_EQ(f[10], "");      // no data directory
  // Request times in seconds: only the probe's and this connection's few requests so far,
  // whose length depends on the machine's load, not on the server.
  for (int i : {11, 12}) {
    EXPECT_TRUE(std::regex_match(f[i], std::regex(R"( *\d+\.\d{3})"))) << f[i];
    EXPECT_LT(std::stod(f[i]), 1.0) << f[i];
  }
  EXPECT_EQ(f[13], "0");     // transactions
  EXPECT_GT(std::stoull(f[15]), 0u);  // memory in use
  EXPECT_GE(std::stoull(f[16]), std::stoull(f[15]));
}

TEST(Mgmt, StatisticsFollowTrafficAndTables) {
  MgmtServer ts;
  auto c = ts.server.connect();
  const auto before = fields(ask(c, "mgmt;00;").substr(1));
  for (int i = 0; i < 5; ++i) ask(c, "ping;");
  createTable(c, "t1", kFields);
  const auto after = fields(ask(c, "mgmt;00;").substr(1));
  ASSERT_EQ(after.size(), 17u);
  EXPECT_EQ(after[2], "1");
  EXPECT_EQ(after[3], "1");
  EXPECT_GE(std::stoul(after[5]), std::stoul(before[5]) + 6);  // operations
  // Five pings of 7 bytes and their 11-byte replies at least.
  EXPECT_GE(std::stoul(after[6]), std::stoul(before[6]) + 5 * 11);
  EXPECT_GE(std::stoul(after[7]), std::stoul(before[7]) + 5 * 7);
  EXPECT_EQ(after[10], ts.data);
  EXPECT_TRUE(std::regex_match(after[12], std::regex(R"( *\d+\.\d{3})"))) << after[12];
}

TEST(Mgmt, ListsOfConnectionsTablesAndLocks) {
  MgmtServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  auto idle = ts.server.connect();
  ASSERT_EQ(ask(a, "intro;2.17;pc-a;app-a.exe;"), "+YYY;Orva xBase 3.2;0;0;0");
  ASSERT_EQ(ask(b, "intro;2.17;pc-b;app-b.exe;"), "+YYY;Orva xBase 3.2;0;0;1");
  client::Table t1 = createTable(a, "t1", kFields);
  client::Table t2 = createTable(a, "t2", kFields);
  for (int i = 0; i < 5; ++i) t1.append({{1, "x"}}, true, false);
  t2.append({{1, "y"}}, true, false);
  t2.append({{1, "y"}}, true, false);
  ASSERT_TRUE(t1.unlock(5) && t2.unlock(2));
  client::Table t2b = openTable(b, "t2");
  ASSERT_TRUE(t1.lock(2) && t1.lock(5) && t2b.lock(1));

  const std::string conn = "0;127.0.0.1;pc-a;app-a.exe;0;1;127.0.0.1;pc-b;app-b.exe;0;2;127.0.0.1;(null);(null);0;";
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"mgmt;01;", "+003;" + conn},
      {"mgmt;01;0;", "+001;0;127.0.0.1;pc-a;app-a.exe;0;"},       // table slot 0: t1
      {"mgmt;01;1;", "+002;0;127.0.0.1;pc-a;app-a.exe;0;1;127.0.0.1;pc-b;app-b.exe;0;"},
      {"mgmt;01;7;", "+003;" + conn},                              // no such slot: all
      {"mgmt;01;1", "+003;" + conn},                               // a parameter needs its ";"
      {"mgmt;02;", "+002;0;t1.dbf;1;t2.dbf;"},
      {"mgmt;02;1;", "+001;1;t2.dbf;"},
      {"mgmt;02;2;", "+000;"},                                     // a connection without tables
      {"mgmt;02;-1;", "+002;0;t1.dbf;1;t2.dbf;"},
      {"mgmt;02;x;", "+002;0;t1.dbf;1;t2.dbf;"},
      {"mgmt;04;", "+002;t1.dbf;2,5;t2.dbf;1;"},
      {"mgmt;04;0;", "+002;t1.dbf;2,5;t2.dbf;;"},                 // a's area on t2 holds none
      {"mgmt;04;1;", "+001;t2.dbf;1;"},
      {"mgmt;04;2;", "+000;"},
  };
  for (const Case& k : cases) {
    // Idle seconds are whole seconds; a slow machine may count one here and there.
    const std::string reply =
        std::regex_replace(ask(idle, k.request), std::regex(R"((\.exe|\(null\));[01];)"), "$1;0;");
    EXPECT_EQ(reply, k.reply) << k.request;
  }
  ASSERT_TRUE(t1.unlock(2) && t1.unlock(5) && t2b.unlock(1));
  EXPECT_EQ(ask(idle, "mgmt;04;"), "+000;");
}

TEST(Mgmt, EmptyListsAndRefusals) {
  ServerProcess server;
  auto c = server.connect();
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"mgmt;02;", "+000;"}, {"mgmt;04;", "+000;"}, {"mgmt;05;", "-002"}, {"mgmt;0;", "-002"},
      {"mgmt;10;", "-ACC"},  {"mgmt;00", "-ACC"},   {"mgmt;", "-ACC"},     {"mgmt;x0;", "-ACC"},
      {"mgmt;09;", "-ACC"},  {"mgmt;09;abc;", "-ACC"}, {"mgmt;09;999;", "-ACC"},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(c, k.request), k.reply) << k.request;
  const std::string clock = ask(c, "mgmt;03;");
  EXPECT_TRUE(std::regex_match(clock, std::regex(R"(\+24\d{5};[ \d]{4}\d\.\d{3};)"))) << clock;
}

TEST(Mgmt, ForcedDisconnectionByIndexAndByAddress) {
  MgmtServer ts;
  auto admin = ts.server.connect();
  auto b = ts.server.connect();
  auto c = ts.server.connect();
  auto d = ts.server.connect();
  EXPECT_EQ(ask(admin, "mgmt;09;0;"), "-ACC");       // never the caller itself
  EXPECT_EQ(ask(admin, "mgmt;09;10.1.2.3;"), "++++");  // an address nobody has
  EXPECT_EQ(ask(b, "ping;"), "pong;");
  EXPECT_EQ(ask(admin, "mgmt;09;1;"), "++++");
  EXPECT_TRUE(b.peerClosed());
  ASSERT_TRUE(ts.server.waitForLog("DEBUG! close connect", 2));
  EXPECT_EQ(ask(admin, "mgmt;09;1;"), "-ACC");         // the slot is free now
  EXPECT_EQ(ask(c, "ping;"), "pong;");
  EXPECT_EQ(ask(admin, "mgmt;09;127.0.0.1;"), "++++");  // everyone else from that address
  EXPECT_TRUE(c.peerClosed());
  EXPECT_TRUE(d.peerClosed());
  EXPECT_EQ(ask(admin, "ping;"), "pong;");
}

TEST(Mgmt, PassForManageNeedsTheManagementRight) {
  const std::string key = "0123456789";
  ServerProcess server("PASS_FOR_MANAGE=1\nCRYPT_KEY=" + key + "\n", false);
  std::ofstream(server.dir() + "orva_users", std::ios::binary)
      << "clerk;" << encodePassword("pw", key) << ";YNY;\r\n"
      << "watch;" << encodePassword("pw", key) << ";NYN;\r\n";
  ASSERT_TRUE(server.start());
  auto login = [&](client::Connection& c, const std::string& name) {
    const std::string& g = c.greeting();
    const size_t at = g.find(';') + 2;
    const char code[2] = {g[at], g[at + 1]};
    ask(c, "intro;2.17;pc;app;" + name + ";" + encodePassword("pw", orva_connectionKey(key, code)) + ";");
  };
  auto none = server.connect();
  auto clerk = server.connect();
  auto watch = server.connect();
  login(clerk, "clerk");
  login(watch, "watch");
  for (const char* request : {"mgmt;00;", "mgmt;01;", "mgmt;02;", "mgmt;03;", "mgmt;04;", "mgmt;05;", "mgmt;09;0;"}) {
    EXPECT_EQ(ask(none, request), "-ACC") << request;
    EXPECT_EQ(ask(clerk, request), "-ACC") << request;
  }
  EXPECT_EQ(ask(watch, "mgmt;02;"), "+000;");
  EXPECT_EQ(ask(watch, "mgmt;05;"), "-002");
}

}  // namespace
}  // namespace orva::testing
