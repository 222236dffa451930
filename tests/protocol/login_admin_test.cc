// Logins, the accounts table, the administration command and the server lock, against the
// real server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/crypt_text.h"
#include "server_process.h"

namespace orva::testing {
namespace {

constexpr const char* kKey = "0123456789";
const std::string kKeyLine = std::string("CRYPT_KEY=") + kKey + "\n";

// The two characters of the greeting that the connection key is made with ("Y"/"N" first).
std::string connectionKey(const client::Connection& c) {
  const std::string& g = c.greeting();
  const size_t at = g.find(';') + 2;
  const char code[2] = {g[at], g[at + 1]};
  return orva_connectionKey(kKey, code);
}

std::string ask(client::Connection& c, const std::string& request) {
  std::string reply;
  EXPECT_TRUE(c.request(request, reply)) << request << ": " << c.lastError();
  return text(reply);
}

// A login reply without its last field, the connection's index (which depends on whether the
// start-up probe's record was released yet); the index must be a number.
std::string withoutIndex(const std::string& reply) {
  const size_t last = reply.rfind(';');
  if (last == std::string::npos || last + 1 >= reply.size() ||
      reply.find_first_not_of("0123456789", last + 1) != std::string::npos) {
    return "malformed: " + reply;
  }
  return reply.substr(0, last);
}

void writeAccounts(const ServerProcess& server, const std::string& lines) {
  std::ofstream(server.dir() + "orva_users", std::ios::binary) << lines;
}

std::string account(const std::string& name, const std::string& password, const std::string& rights) {
  return name + ";" + encodePassword(password, kKey) + ";" + rights + ";\r\n";
}

TEST(Login, WithoutPasswordOptionsEveryConnectionHasEveryRight) {
  ServerProcess server;
  auto c = server.connect();
  EXPECT_EQ(withoutIndex(ask(c, "intro;2.17;pc1;app.exe;")), "+YYY;Orva xBase 3.2;0;0");
  EXPECT_EQ(ask(c, "intro;2.17;pc1;"), "-002");
}

TEST(Login, EncipheredPasswordGivesTheAccountsRights) {
  ServerProcess server("PASS_FOR_MANAGE=1\nDEFAULT_DRIVER=ntx\nMEMO_TYPE=dbt\n" + kKeyLine, false);
  writeAccounts(server, account("clerk", "secret", "YNY") + account("boss", "", "YYY"));
  ASSERT_TRUE(server.start());
  auto c = server.connect();
  const std::string key = connectionKey(c);
  EXPECT_EQ(withoutIndex(ask(c, "intro;2.17;pc;app;clerk;" + encodePassword("secret", key) + ";EN;dd.mm.yyyy;;T;")), "+YNY;Orva xBase 3.2;1;1");
  auto d = server.connect();
  EXPECT_EQ(withoutIndex(ask(d, "intro;2.17;pc;app;boss;" + encodePassword("", connectionKey(d)) + ";")), "+YYY;Orva xBase 3.2;1;1");
}

TEST(Login, WrongFormsAreRefusedAndRightsStayUntilACorrectLogin) {
  ServerProcess server("PASS_FOR_MANAGE=1\n" + kKeyLine, false);
  writeAccounts(server, account("clerk", "secret", "YNY") + account(std::string(16, 'u'), "pw", "Y"));
  ASSERT_TRUE(server.start());
  auto c = server.connect();
  const std::string key = connectionKey(c);
  const std::string good = encodePassword("secret", key);
  const std::string cases[] = {
      "intro;2.17;pc;app;clerk;" + encodePassword("wrong", key) + ";",
      "intro;2.17;pc;app;clerk;" + encodePassword("secret", kKey) + ";",  // not the connection key
      "intro;2.17;pc;app;clerk;" + good,                                  // field not ended by ";"
      "intro;2.17;pc;app;CLERK;" + good + ";",                            // names are exact
      "intro;2.17;pc;app;;" + good + ";",
      "intro;2.17;pc;app;clerk;" + good.substr(0, 4) + ";",               // too short to decipher
      "intro;2.17;pc;app;clerk;ZZZZZZZZZZZZZZZZ;",
      "intro;2.17;pc;app;" + std::string(18, 'u') + ";" + encodePassword("pw", key) + ";",
  };
  auto d = server.connect();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ask(c, cases[i]), "-ACC") << cases[i];
    // A correct login from the same address now and then keeps the guessing throttle away.
    if (i % 4 == 3) {
      EXPECT_EQ(ask(d, "intro;2.17;pc;app;clerk;" + encodePassword("secret", connectionKey(d)) + ";")[0], '+');
    }
  }
  EXPECT_EQ(ask(c, "admin;lockl;?;"), "-ACC");  // still no rights
  EXPECT_EQ(withoutIndex(ask(c, "intro;2.17;pc;app;clerk;" + good + ";")), "+YNY;Orva xBase 3.2;0;0");
  EXPECT_EQ(ask(c, "admin;lockl;?;"), "-004");  // the administration right works now
}

TEST(Login, RefusedLoginDropsTheConnectionUnderPassForLogin) {
  ServerProcess server("PASS_FOR_LOGIN=1\n" + kKeyLine, false);
  writeAccounts(server, account("clerk", "secret", "YNY"));
  ASSERT_TRUE(server.start());
  auto c = server.connect();
  ASSERT_TRUE(c.sendFrame("intro;2.17;pc;app;clerk;" + encodePassword("nope", connectionKey(c)) + ";\r\n"));
  EXPECT_TRUE(c.peerClosed());  // no reply at all
}

TEST(Login, GuessingFromOneAddressIsRefusedForAMinute) {
  ServerProcess server("PASS_FOR_MANAGE=1\n" + kKeyLine, false);
  writeAccounts(server, account("clerk", "secret", "YNY"));
  ASSERT_TRUE(server.start());
  auto c = server.connect();
  const std::string key = connectionKey(c);
  const std::string wrong = "intro;2.17;pc;app;clerk;" + encodePassword("wrong", key) + ";";
  const std::string good = "intro;2.17;pc;app;clerk;" + encodePassword("secret", key) + ";";
  // A correct login resets the count: four failures, a login, four failures still log in.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ask(c, wrong), "-ACC");
    EXPECT_EQ(ask(c, good)[0], '+') << "round " << round;
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(c, wrong), "-ACC");
  EXPECT_EQ(ask(c, good), "-ACC");  // the right password no longer helps
  auto d = server.connect();        // nor does a new connection from the same address
  EXPECT_EQ(ask(d, "intro;2.17;pc;app;clerk;" + encodePassword("secret", connectionKey(d)) + ";"), "-ACC");
  EXPECT_TRUE(server.waitForLog("WARNING! 5 failed logins from 127.0.0.1"));
}

TEST(Login, ConnectionCodesAreUnpredictable) {
  ServerProcess server("PASS_FOR_MANAGE=1\n" + kKeyLine);
  // Codes drawn from a counter follow each other; random ones rarely do.
  int following = 0, previous = -1;
  for (int i = 0; i < 40; ++i) {
    auto c = server.connect();
    const std::string& g = c.greeting();
    const int code = std::atoi(g.c_str() + g.find(';') + 2);
    if (previous >= 0 && (code - previous + 100) % 100 <= 2) ++following;
    previous = code;
  }
  EXPECT_LT(following, 10);
}

TEST(Login, UnderPassForLoginNothingButLoggingInWorksBeforeALogin) {
  ServerProcess server("PASS_FOR_LOGIN=1\n" + kKeyLine, false);
  writeAccounts(server, account("clerk", "secret", "YNY"));
  ASSERT_TRUE(server.start());
  auto c = server.connect();
  for (const char* request : {"open;t;;TF;;", "creat;t;;1;F;C;1;0;", "var;get;g;v;", "var;set;g;v;1;",
                              "admin;lockl;?;", "set;deleted;T;", "close_all;", "skip;1;1;", "zap;1;"})
    EXPECT_EQ(ask(c, request), "-ACC") << request;
  EXPECT_EQ(ask(c, "ping;"), "pong;");
  EXPECT_EQ(ask(c, "intro;2.17;pc;app;clerk;" + encodePassword("secret", connectionKey(c)) + ";")[0], '+');
  EXPECT_EQ(ask(c, "var;get;g;v;"), "-003");  // served now: no such variable
}

TEST(Login, GreetingTellsOfEncipheredTraffic) {
  ServerProcess server("CRYPT_TRAFFIC=1\n" + kKeyLine);
  auto c = server.connect();
  EXPECT_EQ(c.greeting(), "Orva DB Server v.2.17b3;Y;\r\n");
}

TEST(Login, PasswordOptionsWithoutACipherKeyRefuseToStart) {
  ServerProcess server("PASS_FOR_LOGIN=1\nCRYPT_KEY=short\n", false);
  EXPECT_EQ(server.runMode("test"), 1);
  const std::string log = server.readFile("orvadb.log");
  EXPECT_NE(log.find("cannot start"), std::string::npos) << log;
  EXPECT_EQ(log.find("has been started"), std::string::npos);
}

TEST(Admin, AccountAddedAndFlushedSurvivesARestart) {
  ServerProcess server(kKeyLine);
  {
    auto c = server.connect();  // no password option: no connection code, the cipher key itself
    EXPECT_EQ(ask(c, "admin;uadd;clerk;" + encodePassword("secret", kKey) + ";YNY;"), "++++");
    EXPECT_EQ(ask(c, "admin;uadd;clerk;" + encodePassword("other", kKey) + ";Y;"), "-004");
    EXPECT_EQ(ask(c, "admin;flush;"), "++++");
  }
  ASSERT_EQ(server.stop(), 0);
  const std::string file = server.readFile("orva_users");
  EXPECT_EQ(file.find("secret"), std::string::npos);  // never in the clear
  server.writeIni("[MAIN]\nPORT=" + std::to_string(server.port()) + "\nPASS_FOR_LOGIN=1\n" + kKeyLine);
  ASSERT_TRUE(server.start());
  auto c = server.connect();
  EXPECT_EQ(withoutIndex(ask(c, "intro;2.17;pc;app;clerk;" + encodePassword("secret", connectionKey(c)) + ";")), "+YNY;Orva xBase 3.2;0;0");
  const std::string connLogs = server.readConnectionLogs() + server.readFile("orvadb.log");
  EXPECT_EQ(connLogs.find(encodePassword("secret", connectionKey(c))), std::string::npos);
}

TEST(Admin, RepliesOfTheSubCommands) {
  ServerProcess server(kKeyLine);
  auto c = server.connect();
  struct Case {
    std::string request;
    const char* reply;
  } cases[] = {
      {"admin;", "-002"},
      {"admin;xyz;", "-003"},
      {"admin;uadd;clerk;", "-004"},                     // no password field
      {"admin;uadd;clerk;;YNN;", "++++"},                // no password, administration only
      {"admin;uadd;clerk;;YNN;", "-004"},                // the name exists
      {"admin;uadd;bad;" + std::string(50, 'A') + ";", "-004"},
      {"admin;uadd;bad;00112233445566778899AABBCCDDEEFF;", "-004"},  // does not decipher
      {"admin;upsw;clerk;" + encodePassword("new", kKey) + ";", "++++"},
      {"admin;upsw;nobody;" + encodePassword("new", kKey) + ";", "-004"},
      {"admin;uacc;nobody;Y;", "-004"},
      {"admin;uacc;clerk;;", "++++"},
      {"admin;lockl;?;", "-004"},
      {"admin;lockl;T;0;", "++++"},
      {"admin;lockl;?;", "++++"},
      {"admin;lockl;F;", "-004"},
      {"admin;lockl;?;", "-004"},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(c, k.request), k.reply) << k.request;
}

TEST(Admin, AdministrationNeedsTheRightUnderPasswordOptions) {
  ServerProcess server("PASS_FOR_DATA=1\n" + kKeyLine);
  auto c = server.connect();
  EXPECT_EQ(ask(c, "admin;lockl;?;"), "-ACC");
  EXPECT_EQ(ask(c, "admin;"), "-ACC");
}

TEST(Admin, LockConnectRefusesNewConnections) {
  ServerProcess server;
  auto admin = server.connect();
  EXPECT_EQ(ask(admin, "admin;lockc;T;"), "++++");
  client::Connection refused;
  EXPECT_FALSE(refused.connect("127.0.0.1", server.port(), 5000));  // closed before any greeting
  EXPECT_EQ(ask(admin, "admin;lockc;F;"), "++++");
  auto later = server.connect();
  EXPECT_EQ(ask(later, "ping;"), "pong;");
}

TEST(Admin, ServerLockRefusesOthersAndEndsWithItsHolder) {
  ServerProcess server;
  auto holder = server.connect();
  auto other = server.connect();
  EXPECT_EQ(ask(holder, "admin;lockl;T;0;"), "++++");
  EXPECT_EQ(ask(other, "creat;t.dbf;"), "-004");
  EXPECT_EQ(ask(holder, "creat;t.dbf;"), "-002");  // the holder passes the check (no alias item)
  holder.sendFrame("quit;\r\n");
  EXPECT_TRUE(holder.peerClosed());
  // The holder's record is released by its own thread; the lock goes with it.
  std::string reply;
  for (int i = 0; i < 500 && ask(other, "admin;lockl;?;") == "++++"; ++i) {
  }
  EXPECT_EQ(ask(other, "admin;lockl;?;"), "-004");
  EXPECT_EQ(ask(other, "creat;t.dbf;"), "-002");
}

}  // namespace
}  // namespace orva::testing
