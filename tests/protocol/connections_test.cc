// Many connections at once: the connection table, its growth and slot reuse, concurrency.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_codec.h"
#include "server_process.h"

namespace orva::testing {
namespace {

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(Connections, TableGrowsByFiftyAndKeepsIndexes) {
  ServerProcess server("USERS_MAX=11\nDEBUG=1\n");
  ASSERT_TRUE(server.waitForLog("DEBUG! close connect"));  // the start-up probe is gone
  std::vector<client::Connection> open;
  for (int i = 0; i < 62; ++i) {
    open.push_back(server.connect());
    std::string reply;
    ASSERT_TRUE(open.back().request("ping;", reply));
  }
  // Every connection still works after the table grew under it.
  for (auto& c : open) {
    std::string reply;
    ASSERT_TRUE(c.request("ping;", reply));
    EXPECT_EQ(reply, "pong;\r\n");
  }
  open.clear();
  server.stop();
  const std::string log = server.readFile("orvadb.log");
  EXPECT_EQ(count(log, "WARNING! orva_InitUS! s_users realloc\r\n"), 2u);
  EXPECT_NE(log.find("DEBUG! new connect 127.0.0.1 (11 : 12 : 12)"), std::string::npos);
  EXPECT_NE(log.find("DEBUG! new connect 127.0.0.1 (61 : 62 : 62)"), std::string::npos);
}

TEST(Connections, FreedSlotIsReusedLowestFirst) {
  ServerProcess server("DEBUG=1\n");
  ASSERT_TRUE(server.waitForLog("DEBUG! close connect"));  // the start-up probe is gone
  auto c0 = server.connect();
  auto c1 = server.connect();
  auto c2 = server.connect();
  ASSERT_TRUE(c1.sendFrame("quit;\r\n"));
  EXPECT_TRUE(c1.peerClosed());
  ASSERT_TRUE(server.waitForLog("DEBUG! close connect", 2));
  auto c3 = server.connect();
  server.stop();
  const std::string log = server.readFile("orvadb.log");
  EXPECT_NE(log.find("DEBUG! new connect 127.0.0.1 (1 : 3 : 3)"), std::string::npos) << log;
}

TEST(Connections, ManyConcurrentClientsGetTheirOwnReplies) {
  ServerProcess server;
  constexpr int kClients = 64;
  constexpr int kRequests = 200;
  // Connected one after the other (a burst would only measure the listen backlog of 10),
  // then all at work at once.
  std::vector<client::Connection> conns;
  for (int t = 0; t < kClients; ++t) conns.push_back(server.connect());
  std::atomic<int> wrong{0};
  std::string firstError;
  std::mutex errorMutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      client::Connection& c = conns[static_cast<size_t>(t)];
      for (int i = 0; i < kRequests; ++i) {
        std::string reply;
        // Alternate commands so that a reply delivered to the wrong client would show.
        const bool ping = (i + t) % 2 == 0;
        if (!c.request(ping ? "ping;" : "set;12;", reply) || reply != (ping ? "pong;\r\n" : "-002\r\n")) {
          std::lock_guard<std::mutex> lock(errorMutex);
          if (wrong++ == 0) firstError = c.lastError() + " reply " + reply;
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << firstError;
}

// A thousand connects at once all wait in the listen queue and are greeted in seconds, not
// dropped into the kernel's SYN retries.
TEST(Connections, ABurstOfAThousandConnectsIsGreetedAtOnce) {
  ServerProcess server;
  constexpr int kBurst = 1000;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(server.port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> fds;
  for (int i = 0; i < kBurst; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    fds.push_back({s, POLLIN, 0});
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int greeted = 0;
  while (greeted < kBurst && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || (p.revents & POLLIN) == 0) continue;
      unsigned char len[4];
      if (::recv(p.fd, len, sizeof len, 0) == 4) ++greeted;  // a greeting's length arrived
      ::close(p.fd);
      p.fd = -1;
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  EXPECT_EQ(greeted, kBurst);
}

TEST(Connections, ThousandsOpenedAndDroppedMidFrame) {
  ServerProcess server;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 250;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        client::Connection c;
        if (!c.connect("127.0.0.1", server.port())) {
          ++failures;
          continue;
        }
        std::string f(4, '\0');
        putLe32(reinterpret_cast<unsigned char*>(f.data()), 1000);
        switch ((i + t) % 4) {
          case 0: break;                                  // open and close at once
          case 1: c.sendRaw(f.substr(0, 2)); break;       // inside the length
          case 2: c.sendRaw(f + "ping;"); break;          // inside the payload
          case 3: {
            std::string reply;
            if (!c.request("ping;", reply) || reply != "pong;\r\n") ++failures;
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto c = server.connect();
  std::string reply;
  ASSERT_TRUE(c.request("ping;", reply));
  EXPECT_EQ(reply, "pong;\r\n");
  c.close();
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace orva::testing

namespace orva::testing {
namespace {

// Random frames of both forms, random command words with random parameters: every one gets
// an answer or ends its connection, and the server neither crashes nor leaks.
TEST(Connections, RandomFramesNeverHurtTheServer) {
  ServerProcess server;
  constexpr int kThreads = 8;
  std::atomic<int> lostServer{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(t + 1);
      auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
      };
      // Words without a reply ("quit", "stop", "udf_rel") would only make the client wait.
      static const char* kWords[] = {"ping", "set", "intro", "admin", "var", "skip", "open", "seek",
                                     "creat", "mgmt", "lock", "x"};
      for (int round = 0; round < 40; ++round) {
        client::Connection c;
        if (!c.connect("127.0.0.1", server.port())) {
          ++lostServer;
          return;
        }
        for (int i = 0; i < 25; ++i) {
          std::string payload;
          const uint64_t kind = next() % 3;
          if (kind == 0) {  // random bytes
            const size_t n = 1 + next() % 64;
            for (size_t k = 0; k < n; ++k) payload += static_cast<char>(next());
          } else {          // a word with random fields, text or counted form
            std::string cmd = kWords[next() % 12];
            cmd += ';';
            const int fields = static_cast<int>(next() % 8);
            for (int f = 0; f < fields; ++f) {
              const size_t n = next() % 6;
              for (size_t k = 0; k < n; ++k) cmd += static_cast<char>(' ' + next() % 95);
              if (next() % 4 != 0) cmd += ';';
            }
            if (cmd.rfind("admin;lockc", 0) == 0) cmd = "ping;";  // would refuse the next rounds
            if (kind == 1) {
              payload = cmd + "\r\n";
            } else {
              payload = std::string(1, '\x01') + static_cast<char>(cmd.size()) + cmd;
            }
          }
          std::string reply;
          if (!c.sendFrame(payload) || !c.readFrame(reply)) break;  // the server may end it
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(lostServer.load(), 0);
  auto c = server.connect();
  std::string reply;
  ASSERT_TRUE(c.request("ping;", reply));
  EXPECT_EQ(reply, "pong;\r\n");
}

}  // namespace
}  // namespace orva::testing
