// orva-cli against the real server: the non-interactive modes, their output and exit status,
// and a server that answers nonsense.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "table_server.h"

namespace orva::testing {
namespace {

struct CliRun {
  int status = -1;
  std::string out;  // standard output and standard error, in order
};

// Runs orva-cli with `args` (shell words), optionally feeding `input` on standard input.
CliRun cli(const std::string& args, const std::string& input = "") {
  const std::string cmd = "printf '%b' '" + input + "' | " ORVA_BIN_DIR "/orva-cli " + args + " 2>&1";
  CliRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(Cli, BrowsesSeeksAndShowsATable) {
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"});
  const std::string port = "-p " + std::to_string(ts.server.port());
  const CliRun r = cli(port + " -e 'open people_cdx.dbf' -e struct -e orders -e 'browse 3' -e 'order NAME' -e 'seek IVANOV'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "area 1: people_cdx.dbf, 8 fields, 12000 records")) << r.out;
  EXPECT_TRUE(has(r.out, "SALARY     N       10   2")) << r.out;
  EXPECT_TRUE(has(r.out, "NAME  key UPPER(NAME)  (C30)")) << r.out;
  // The first page in natural order, as aligned columns, with dates shown as dates.
  EXPECT_TRUE(has(r.out, "     1 Martinez, Olga ")) << r.out;
  EXPECT_TRUE(has(r.out, "     3 Ivanov, Anna ")) << r.out;
  EXPECT_TRUE(has(r.out, "1960-12-15")) << r.out;
  EXPECT_FALSE(has(r.out, "     4 Kowalski")) << r.out;
  EXPECT_TRUE(has(r.out, "-- record 1402 of 12000, found")) << r.out;
}

TEST(Cli, ScriptsFromStandardInputAndFailuresInWords) {
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"});
  const std::string port = "-p " + std::to_string(ts.server.port());
  CliRun r = cli(port, "open people_cdx.dbf\\nbrowse 2\\nbrowse 2\\nping\\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "     3 Ivanov, Anna ")) << r.out;  // the second page goes on
  EXPECT_TRUE(has(r.out, "pong;")) << r.out;

  r = cli(port, "open missing.dbf\\nping\\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "error: open error: ")) << r.out;
  EXPECT_TRUE(has(r.out, "system error 2: No such file or directory")) << r.out;
  EXPECT_TRUE(has(r.out, "pong;")) << r.out;  // later commands still run

  r = cli(port + " -e 'goto 1'");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "error: no table (open one)")) << r.out;
  r = cli(port + " -e 'frobnicate'");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "unknown command frobnicate")) << r.out;
}

TEST(Cli, UsageAndBadArguments) {
  CliRun r = cli("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "usage: orva-cli")) << r.out;
  EXPECT_TRUE(has(r.out, "--key-file FILE")) << r.out;
  EXPECT_EQ(cli("-h").status, 0);
  r = cli("--port 0");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.out, "orva-cli: bad port 0")) << r.out;
  EXPECT_EQ(cli("people.dbf").status, 2);  // never taken for a file name
  EXPECT_EQ(cli("-p").status, 2);
}

// A peer that greets with nonsense and then drops every request: the console reports it and
// exits 1, without crashing.
TEST(Cli, ABrokenServerIsReportedNotACrash) {
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint16_t port = freePort();
  sa.sin_port = htons(port);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(ls, 4), 0);
  std::thread peer([ls] {
    for (int i = 0; i < 2; ++i) {
      const int c = ::accept(ls, nullptr, nullptr);
      if (c < 0) return;
      // A frame that claims 100 bytes and brings 5, then the connection closes.
      const unsigned char frame[] = {100, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
      (void)::write(c, frame, sizeof frame);
      ::close(c);
    }
  });
  const CliRun r = cli("-p " + std::to_string(port) + " -e ping");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "error: cannot connect")) << r.out;
  const CliRun again = cli("-p " + std::to_string(port) + " -e ping");
  EXPECT_EQ(again.status, 1) << again.out;
  ::shutdown(ls, SHUT_RDWR);
  ::close(ls);
  peer.join();
}

}  // namespace
}  // namespace orva::testing
