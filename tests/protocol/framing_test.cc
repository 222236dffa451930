// Framing, the greeting and the connection's life, against the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "common/wire_codec.h"
#include "server_process.h"

namespace orva::testing {
namespace {

std::string lengthOnly(uint32_t n) {
  std::string f(4, '\0');
  putLe32(reinterpret_cast<unsigned char*>(f.data()), n);
  return f;
}

TEST(Framing, GreetingWithoutPasswordsOrCipher) {
  ServerProcess server;
  auto c = server.connect();
  EXPECT_EQ(c.greeting(), "Orva DB Server v.2.17b3;N;\r\n");
}

TEST(Framing, PayloadFormsAndTheirReplies) {
  ServerProcess server;
  auto c = server.connect();
  struct Case {
    std::string payload;
    std::string reply;
  } cases[] = {
      {"ping;\r\n", "pong;\r\n"},
      {"ping;whatever follows\r\n", "pong;\r\n"},
      {"ping\r\n", "-001\r\n"},                // no ";" after the word
      {"PING;\r\n", "-001\r\n"},               // case counts: taken for an area command
      {"ping;", "-001\r\n"},                   // a text message must end with CR LF
      {"\r\n", "-001\r\n"},                    // CR LF alone is no command
      {std::string("\x01\x05ping;", 7), "pong;\r\n"},          // counted, D exact
      {std::string("\x01\x02ping;", 7), "pong;\r\n"},          // D smaller: all of the rest
      {std::string("\x02\x05\x00ping;", 8), "pong;\r\n"},      // two-byte D
      {std::string("\x01\x09ping;", 7), "-001\r\n"},           // D beyond what follows
      {std::string("\x01\x00ping;", 7), "-001\r\n"},           // D of 0
      {std::string("\x04\xFF\xFF\xFF\xFFping;", 10), "-001\r\n"},  // K + D + 1 beyond 32 bits
      {std::string("\x03\x01\x00", 3), "-001\r\n"},            // N not above K
      {std::string("\x00", 1), "-001\r\n"},                    // K 0 and nothing to read
  };
  for (const Case& k : cases) {
    std::string reply;
    ASSERT_TRUE(c.sendFrame(k.payload)) << c.lastError();
    ASSERT_TRUE(c.readFrame(reply)) << c.lastError();
    EXPECT_EQ(reply, k.reply) << "payload of " << k.payload.size() << " bytes";
  }
  std::string reply;
  ASSERT_TRUE(c.request("ping;", reply));  // the connection survived every malformed one
  EXPECT_EQ(reply, "pong;\r\n");
  const std::string log = server.readFile("orvadb.log");
  EXPECT_NE(log.find("!ERROR! error command format:\r\nping;\n\r"), std::string::npos);
  EXPECT_NE(log.find("ERROR! ParseCommand()\r\nping\n\r"), std::string::npos);
}

TEST(Framing, BrokenFramesEndTheConnectionWithTheirLogLine) {
  ServerProcess server;
  struct Case {
    std::string bytes;
    const char* logLine;
  } cases[] = {
      {lengthOnly(0), "ERROR! thread2() ulRecvLen==0\r\n"},
      {lengthOnly(10000001) + "ping;\r\n", "ERROR! thread2() too big packet\r\n"},
      {std::string("\x07\x00", 2), "ERROR! thread2() orva_SockRecv ORVA_MSGSIZE_LEN\r\n"},
      {lengthOnly(100) + "ping;\r\n", "ERROR! thread2() orva_SockRecv!=ulRecvLen\r\n"},
  };
  for (const Case& k : cases) {
    auto c = server.connect();
    ASSERT_TRUE(c.sendRaw(k.bytes));
    if (std::string(k.logLine).find("SockRecv") != std::string::npos) {
      c.close();  // a short frame ends when the peer goes away in the middle of it
    } else {
      EXPECT_TRUE(c.peerClosed()) << k.logLine;  // no reply: the server closed
    }
  }
  // The server keeps serving, and every case left its line.
  auto c = server.connect();
  std::string reply;
  ASSERT_TRUE(c.request("ping;", reply));
  EXPECT_EQ(reply, "pong;\r\n");
  server.stop();
  const std::string log = server.readFile("orvadb.log");
  for (const Case& k : cases) EXPECT_NE(log.find(k.logLine), std::string::npos) << k.logLine;
}

TEST(Framing, RequestOfTheLargestLengthIsRead) {
  ServerProcess server;
  auto c = server.connect();
  std::string payload = "ping;";
  payload += std::string(10000000 - payload.size() - 2, 'x');
  payload += "\r\n";
  ASSERT_EQ(payload.size(), 10000000u);
  std::string reply;
  ASSERT_TRUE(c.sendFrame(payload));
  ASSERT_TRUE(c.readFrame(reply)) << c.lastError();
  EXPECT_EQ(reply, "pong;\r\n");
  ASSERT_TRUE(c.request("ping;", reply));  // the grown buffer serves the next one too
  EXPECT_EQ(reply, "pong;\r\n");
}

TEST(Framing, QuitClosesWithoutReply) {
  ServerProcess server;
  auto c = server.connect();
  ASSERT_TRUE(c.sendFrame("quit;\r\n"));
  EXPECT_TRUE(c.peerClosed());
}

TEST(Framing, GreetingCarriesAConnectionCodeWithPasswords) {
  ServerProcess server("PASS_FOR_MANAGE=1\nCRYPT_KEY=0123456789\n");
  const std::regex form("Orva DB Server v\\.2\\.17b3;N([0-9]{1,2});\r\n");
  auto a = server.connect();
  EXPECT_TRUE(std::regex_match(a.greeting(), form)) << a.greeting();
}

TEST(Framing, SilentClientIsDroppedAfterTheTimeout) {
  ServerProcess server("TIMEOUT=300\n");
  auto c = server.connect();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.peerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  server.stop();
  EXPECT_EQ(server.readFile("orvadb.log").find("ERROR"), std::string::npos);
}

TEST(Framing, StopEndsEveryConnectionAndTheServer) {
  ServerProcess server;
  auto other = server.connect();
  auto c = server.connect();
  ASSERT_TRUE(c.sendFrame("stop;\r\n"));
  EXPECT_TRUE(c.peerClosed());      // no reply; the drain closes it
  EXPECT_TRUE(other.peerClosed());  // so is every other connection
  EXPECT_EQ(server.waitExit(15000), 0);
  const std::string log = server.readFile("orvadb.log");
  EXPECT_NE(log.find("Server has been closed."), std::string::npos);
}

}  // namespace
}  // namespace orva::testing
