// Malformed table requests: random parameter bytes for the record, lock and maintenance
// commands (bags have tests of their own: a bag created without ADDITIVE closes the others)
// never crash the server, never touch a file outside the data directory, and leave files that
// the checker accepts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using client::Table;

std::string toHexForLog(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

TEST(TablesRobustness, RandomParametersForEveryTableCommand) {
  TableServer ts("DEFAULT_DRIVER=NTX\n");
  auto c = ts.server.connect();
  Table t = createTable(c, "fuzz", {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"BORN", 'D', 8, 0},
                                    {"NOTE", 'M', 10, 0}, {"BIG", 'I', 8, 0}, {"OK", 'L', 1, 0}});
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(t.append({{1, "r" + std::to_string(i)}, {2, std::to_string(i)}}, true, true), uint32_t(i));
  ASSERT_EQ(ask(c, "creat_i;" + std::to_string(t.areaId()) + ";fage.ntx;fage;AGE;F;;;;;;;;;;").substr(0, 3), "++;");
  for (uint32_t r = 1; r <= 20; ++r) ASSERT_TRUE(t.lock(r));  // let the decoder run on every record
  const std::string id = std::to_string(t.areaId());
  const std::vector<std::string> heads = {
      "upd;" + id + ";", "cmtu;" + id + ";", "add;" + id + ";", "cmta;" + id + ";", "goto;" + id + ";",
      "skip;" + id + ";", "seek;" + id + ";", "memo;" + id + ";", "lock;" + id + ";", "unlock;" + id + ";",
      "islock;" + id + ";", "rcou;" + id + ";", "flush;" + id + ";", "pack;" + id + ";", "zap;" + id + ";",
      "open;", "creat;", "close;",
  };
  // Bodies made of the pieces requests are made of, and of random bytes.
  const std::vector<std::string> pieces = {"1;", "0;", "-1;", "-3;", "2;", "01;", "02;", "get;", "put;", "add;",
                                           "fage;", ";", "T;", "\x01", "\x02", "\x09", "\xff", "..\\", "../x;",
                                           std::string(1, '\0'), "99999999999;", "20240101", "abc"};
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    const int n = static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) {
      if (rng() % 3 == 0) body += static_cast<char>(rng() % 256);
      else body += pieces[rng() % pieces.size()];
    }
    const std::string& head = heads[rng() % heads.size()];
    if (head == "close;" && body.find(id) == 0) continue;  // keep the table open
    std::string reply;
    ASSERT_TRUE(c.requestCounted(head + body, reply)) << "request " << i << ": " << toHexForLog(head + body);
  }
  EXPECT_EQ(ask(c, "ping;"), "pong;");
  ASSERT_EQ(ts.server.stop(), 0);
  // Nothing was created beside the data directory.
  for (const auto& e : std::filesystem::directory_iterator(ts.server.dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "data" || name == "orvadb" || name == "orvadb.ini" || name.rfind("orvadb", 0) == 0) << name;
  }
  for (const char* bag : {"", "fage.ntx"}) {
    const std::string index = *bag ? std::string(" --index ") + ts.data + "/" + bag : std::string();
    const std::string cmd = std::string(ORVA_BIN_DIR) + "/orva-dbu --ntx" + index + " check " + ts.data + "/fuzz.dbf 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << out;
  }
}

}  // namespace
}  // namespace orva::testing
