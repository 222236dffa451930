// A module function that never returns cannot hold a reload forever: the reload waits the
// drain time, asks the running call to stop (it answers "-004"), reloads, and the calls that
// waited for it run on the new module.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "server_process.h"

namespace orva::testing {
namespace {

// UDF_LOOP(nUser): DO WHILE .T.; ENDDO -- and UDF_ONE(nUser): RETURN 1.
std::string loopModule() {
  auto u32 = [](std::string& o, uint32_t v) { for (int i = 0; i < 4; ++i) o.push_back(char(v >> (8 * i))); };
  std::string o("\xC0HRB\x02\x00", 6);
  u32(o, 2);
  for (const char* n : {"UDF_LOOP", "UDF_ONE"}) { o += n; o.push_back('\0'); o.push_back(1); o.push_back(1); }
  const std::string loop("\x0D\x00\x01\x19\x00\x07", 6);  // FRAME 0 1, JUMPNEAR 0, ENDPROC
  const std::string one("\x0D\x00\x01\x7A\x6E\x07", 6);   // FRAME 0 1, ONE, RETVALUE, ENDPROC
  u32(o, 2);
  for (auto [n, c] : {std::pair{"UDF_LOOP", loop}, std::pair{"UDF_ONE", one}}) {
    o += n;
    o.push_back('\0');
    u32(o, uint32_t(c.size()));
    o += c;
  }
  return o;
}

TEST(UdfReload, AnEndlessFunctionIsStoppedSoThatTheReloadCompletes) {
  ServerProcess server("", false);
  std::ofstream(server.dir() + "orvaudf.hrb", std::ios::binary) << loopModule();
  ASSERT_TRUE(server.start());
  auto looping = server.connect();
  auto other = server.connect();
  ASSERT_TRUE(looping.sendFrame("udf_fun;01;UDF_LOOP;0;\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(other.sendFrame("udf_rel;\r\n"));
  std::string reply;
  ASSERT_TRUE(other.request("udf_fun;01;UDF_ONE;0;", reply));  // waits for the reload
  EXPECT_EQ(reply.substr(reply.size() - 3), std::string("\x21\x01\x0a", 3));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  ASSERT_TRUE(looping.readFrame(reply));
  EXPECT_EQ(text(reply), "-004");
  ASSERT_TRUE(looping.request("ping;", reply));
  EXPECT_EQ(text(reply), "pong;");
}

}  // namespace
}  // namespace orva::testing
