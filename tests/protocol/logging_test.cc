// What the logs hold at each DEBUG level, against the real server.
#include <gtest/gtest.h>

#include <string>

#include "server_process.h"

namespace orva::testing {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(Logging, QuietLevelKeepsOnlyStartAndStop) {
  ServerProcess server;
  {
    // The inner scope ends the connection before the server is stopped.
    auto c = server.connect();
    std::string reply;
    ASSERT_TRUE(c.request("ping;", reply));
  }
  ASSERT_EQ(server.stop(), 0);
  const std::string log = server.readFile("orvadb.log");
  EXPECT_TRUE(contains(log, "Orva DB Server has been started."));
  EXPECT_TRUE(contains(log, "! INIT: DataPath="));
  EXPECT_TRUE(contains(log, "Server has been closed."));
  EXPECT_FALSE(contains(log, "DEBUG!"));
  EXPECT_EQ(server.readFile("orvadb_0.log"), "");  // no connection log at all
}

TEST(Logging, ConnectAndCloseLinesAboveZero) {
  ServerProcess server("DEBUG=1\n");
  // The start-up probe connected and left first; this connection takes the same slot.
  const std::string closeLine =
      "DEBUG! close connect 127.0.0.1 (null) (null) users=(0 : 1 : 1), tables=(0 : 0)\r\n";
  // The probe's close line reads the same as the one expected below. Waiting for it first means
  // the second occurrence can only come from this test's own connection.
  ASSERT_TRUE(server.waitForLog(closeLine));
  { auto c = server.connect(); }
  // A connection that never introduced itself has no names.
  EXPECT_TRUE(server.waitForLog(closeLine, 2)) << server.readFile("orvadb.log");
  ASSERT_EQ(server.stop(), 0);
  const std::string log = server.readFile("orvadb.log");
  EXPECT_TRUE(contains(log, "DEBUG! new connect 127.0.0.1 (0 : 1 : 1)\r\n")) << log;
}

TEST(Logging, CommandsAboveNineRepliesAboveFourteen) {
  struct Level {
    int debug;
    bool commands;
    bool replies;
  } levels[] = {{9, false, false}, {10, true, false}, {15, true, true}, {20, true, true}};
  for (const Level& l : levels) {
    ServerProcess server("DEBUG=" + std::to_string(l.debug) + "\n");
    {
      auto c = server.connect();
      std::string reply;
      ASSERT_TRUE(c.request("ping;abc", reply));
      ASSERT_TRUE(c.request("set;03;T;", reply));
    }
    // The logs are read once the server has ended, so no lines are still to come.
    server.stop();
    const std::string log = server.readConnectionLogs();
    // At level 9 the log must be empty, and the header check below would fail on it, hence the
    // continue.
    if (!l.commands && !l.replies) {
      EXPECT_EQ(log, "") << l.debug;
      continue;
    }
    // rfind with position 0 matches at the very start only, so the log has to open with the peer's
    // address and a blank line.
    EXPECT_EQ(log.rfind("127.0.0.1\r\n\r\n", 0), 0u) << l.debug << log;
    // Comparing with the flag tests presence and absence alike: at level 10 "ping;abc" must be
    // found and "pong;" must not. The line ends on both sides demand a whole line.
    EXPECT_EQ(contains(log, "\r\nping;abc\r\n"), l.commands) << l.debug;
    EXPECT_EQ(contains(log, "\r\nset;03;T;\r\n"), l.commands) << l.debug;
    EXPECT_EQ(contains(log, "\r\npong;\r\n"), l.replies) << l.debug;
    EXPECT_EQ(contains(log, "\r\n++++\r\n"), l.replies) << l.debug;
  }
}

}  // namespace
}  // namespace orva::testing
