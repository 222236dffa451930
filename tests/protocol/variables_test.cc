// The shared variables over the protocol: owned variables and concurrent increments.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"

namespace orva::testing {
namespace {

// These tests drive shared variables through real connections to a server started for each test.
// One checks that an owned variable goes away with its connection while an ordinary one stays, the
// other that parallel increments add up exactly. The helper here strips the reply through text()
// and fails the running test when a request gets no answer.
std::string ask(client::Connection& c, const std::string& request) {
  std::string reply;
  EXPECT_TRUE(c.request(request, reply)) << request << ": " << c.lastError();
  return text(reply);
}

TEST(Variables, SetGetAndOwnedVariablesVanishWithTheirConnection) {
  ServerProcess server;
  auto keeper = server.connect();
  {
    auto owner = server.connect();
    EXPECT_EQ(ask(owner, "var;set;g;shared;5;2! ;"), "++++");
    EXPECT_EQ(ask(owner, "var;set;g;mine;7;2# ;"), "++++");  // '#' = create + owned
    EXPECT_EQ(ask(keeper, "var;get;g;mine;"), "+2;7;");
    owner.sendFrame("quit;\r\n");
    EXPECT_TRUE(owner.peerClosed());
  }
  std::string got;
  // The closed socket doesn't prove the server has already dropped the owned variable, so the
  // keeper asks up to 500 times and the last answer is judged below.
  for (int i = 0; i < 500 && (got = ask(keeper, "var;get;g;mine;")) != "-003"; ++i) {
  }
  EXPECT_EQ(got, "-003");
  EXPECT_EQ(ask(keeper, "var;get;g;shared;"), "+2;5;");
}

TEST(Variables, ConcurrentIncrementsLoseNothing) {
  ServerProcess server;
  constexpr int kClients = 16;
  constexpr int kIncrements = 300;
  std::vector<client::Connection> conns;
  for (int i = 0; i < kClients; ++i) conns.push_back(server.connect());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto& c : conns) {
    threads.emplace_back([&c, &failures] {
      for (int i = 0; i < kIncrements; ++i) {
        std::string reply;
        // This compares the raw reply, line end included, because text() isn't applied here.
        if (!c.request("var;inc;counters;hits;2! ;", reply) || reply != "++++\r\n") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 16 clients times 300 increments must read back as "+2;4800;".
  EXPECT_EQ(ask(conns[0], "var;get;counters;hits;"), "+2;" + std::to_string(kClients * kIncrements) + ";");
}

}  // namespace
}  // namespace orva::testing
