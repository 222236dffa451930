// Command dispatch, the reply conventions and "set", against the real server.
#include <gtest/gtest.h>

#include <string>

#include "server_process.h"

namespace orva::testing {
namespace {

struct Exchange {
  const char* request;
  const char* reply;
};

void expectReplies(client::Connection& c, std::initializer_list<Exchange> exchanges) {
  for (const Exchange& e : exchanges) {
    std::string reply;
    ASSERT_TRUE(c.request(e.request, reply)) << e.request << ": " << c.lastError();
    EXPECT_EQ(text(reply), e.reply) << e.request;
  }
}

TEST(Dispatch, AreaCommandsNeedAnAreaOfTheConnection) {
  ServerProcess server;
  auto c = server.connect();
  expectReplies(c, {
                       {"skip;0;1;", "-001"},     // area ID 0
                       {"skip;7", "-001"},        // no ";" after the ID
                       {"skip;;1;", "-001"},      // no ID at all
                       {"skip;7;1;", "-001"},     // an area the connection never opened
                       {"nosuch;7;", "-001"},     // unlisted word: taken for an area command
                       {"skip;99999999999;", "-001"},
                   });
  server.stop();
  const std::string log = server.readFile("orvadb.log");
  // The command text whole, though the dispatcher cut it in place: the log stays text.
  EXPECT_NE(log.find("ERROR! ParseCommand()\r\nskip;0;1;\n\r"), std::string::npos) << log;
  EXPECT_EQ(log.find('\0'), std::string::npos);
}

TEST(Dispatch, GlobalCommandsWithoutAnAnswerEndInErr1) {
  ServerProcess server;
  auto c = server.connect();
  // "udf_fun" with a code it does not know leaves the command unanswered.
  expectReplies(c, {{"udf_fun;f;", "-001"}, {"ping;", "pong;"}});
}

TEST(Dispatch, UdfReloadIsNotAnswered) {
  ServerProcess server;
  auto c = server.connect();
  ASSERT_TRUE(c.sendFrame("udf_rel;\r\n"));
  std::string reply;
  ASSERT_TRUE(c.request("ping;", reply));
  EXPECT_EQ(reply, "pong;\r\n");  // the first frame back belongs to the ping
}

TEST(Dispatch, WriteChecksRefuseCreateWithoutTheWriteRight) {
  ServerProcess server("PASS_FOR_DATA=1\nCRYPT_KEY=0123456789\n");
  auto c = server.connect();
  expectReplies(c, {{"creat;t.dbf;", "-ACC"}});
}

TEST(Dispatch, SetCodes) {
  ServerProcess server;
  auto c = server.connect();
  expectReplies(c, {
                       {"set;03;T;", "++++"},
                       {"set;04;F;", "++++"},
                       {"set;03;", "++++"},
                       {"set;02;5;10;", "++++"},  // an area the connection does not have
                       {"set;02;5;", "++++"},     // too few fields
                       {"set;09;", "++++"},       // a code without effect
                       {"set;0;", "++++"},
                       {"set;12;", "-002"},
                       {"set;", "-002"},
                       {"set;03", "-002"},        // the code is not ended by ";"
                   });
}

}  // namespace
}  // namespace orva::testing
