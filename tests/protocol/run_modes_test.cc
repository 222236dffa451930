// The command-line modes, the start line and the serving sequence of the real executable.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "server_process.h"

namespace orva::testing {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(RunModes, HelpListsTheModesAndOtherWordsAreRefused) {
  // Passing false gives a directory with the executable and an ini file but no running server, so
  // each run below is on its own.
  ServerProcess dir("", false);
  for (const char* word : {"help", "-h", "--help"}) {
    std::string out;
    EXPECT_EQ(dir.runMode(word, &out), 0) << word;
    for (const char* mode : {"  test ", "  stop ", "  reload ", "  install ", "  uninstall "})
      EXPECT_TRUE(contains(out, mode)) << word << ": " << out;
  }
  // One word is a mode name plus a letter and the other a mode name cut short, so neither prefix
  // matching nor loose matching would pass here.
  for (const char* word : {"stopp", "tes"}) {
    std::string out;
    EXPECT_EQ(dir.runMode(word, &out), 2) << word;
    EXPECT_EQ(out, "") << word;  // the usage goes to standard error
  }
  EXPECT_EQ(dir.readFile("orvadb.log"), "");  // nothing else happened
}

// Without root or without systemd (as on the test machines) the service modes say why on
// standard error and fail; the main log keeps its error line.
TEST(RunModes, ServiceModesFailOutsideASystemdMachine) {
  if (::geteuid() == 0 && std::filesystem::is_directory("/run/systemd/system"))
    GTEST_SKIP() << "a systemd machine run as root would really install the service";
  ServerProcess dir("", false);
  // A null word runs the executable with no argument. That case ends with 2, while the two named
  // modes below end with 1.
  EXPECT_EQ(dir.runMode(nullptr), 2);
  // The upper-case spelling must reach the same mode as the lower-case one: an unknown word would
  // end with 2, as in the test above.
  EXPECT_EQ(dir.runMode("INSTALL"), 1);
  EXPECT_EQ(dir.runMode("uninstall"), 1);
  const std::string log = dir.readFile("orvadb.log");
  EXPECT_TRUE(contains(log, ": OrvaDB service has had some problems:         38\r\n")) << log;
  EXPECT_TRUE(contains(log, ": Error installing OrvaDB service:         38\r\n"));
  EXPECT_TRUE(contains(log, ": Error deleting OrvaDB service:         38\r\n"));
  // runMode discards standard error, so the reason given there needs another run through
  // runModeWithStderr.
  std::string err;
  EXPECT_EQ(dir.runModeWithStderr("install", &err), 1);
  EXPECT_TRUE(contains(err, "orvadb: ")) << err;
  EXPECT_TRUE(contains(err, "systemd") || contains(err, "root")) << err;
}

TEST(RunModes, StopAndReloadWithoutServer) {
  ServerProcess dir("", false);
  EXPECT_EQ(dir.runMode("Stop"), 1);
  EXPECT_EQ(dir.runMode("reload"), 1);
  const std::string log = dir.readFile("orvadb.log");
  EXPECT_TRUE(contains(log, ": Can't STOP the server (not started?)...\r\n")) << log;
  EXPECT_TRUE(contains(log, ": Can't reload orvaudf.hrb\r\n"));
  std::string err;
  EXPECT_EQ(dir.runModeWithStderr("stop", &err), 1);
  EXPECT_TRUE(contains(err, "orvadb: no server answered on 127.0.0.1:")) << err;
}

TEST(RunModes, StopModeStopsARunningServer) {
  ServerProcess server;
  auto c = server.connect();
  // The string is pasted unquoted into a shell command, so the executable receives two arguments
  // and must act on the first.
  EXPECT_EQ(server.runMode("STOP second-word-ignored"), 0);
  // The idle connection opened before the stop must be closed from the server's side; it may not
  // hold up the shutdown.
  EXPECT_TRUE(c.peerClosed());
  // Collecting the exit here also clears the stored process id, so the destructor does not try to
  // stop the server again.
  EXPECT_EQ(server.waitExit(15000), 0);
  const std::string log = server.readFile("orvadb.log");
  EXPECT_TRUE(contains(log, ": Send STOP to server...\r\n"));
  EXPECT_TRUE(contains(log, ": Server has been closed.\r\n"));
}

TEST(RunModes, ReloadAgainstARunningServerLogsNoFailure) {
  ServerProcess server;
  EXPECT_EQ(server.runMode("reload"), 0);
  auto c = server.connect();  // still serving
  std::string reply;
  ASSERT_TRUE(c.request("ping;", reply));
  EXPECT_FALSE(contains(server.readFile("orvadb.log"), "Can't reload"));
}

TEST(RunModes, StartLineAndLogSequence) {
  // DATAPATH is given with a trailing slash and expected back without it. ShareTables and
  // MaxTables are not set, so the line must show their defaults, 0 and 5000.
  ServerProcess server("USERS_MAX=2000\nDATAPATH=/srv/data/\nCACHE_RECORDS=25\n");
  // The server has to end before the log is read, because the closing line is among those checked.
  ASSERT_EQ(server.stop(), 0);
  const std::string log = server.readFile("orvadb.log");
  const size_t started = log.find(": Orva DB Server has been started.\r\n");
  const size_t init = log.find(
      "Orva DB Server v.2.17b3 ! INIT: DataPath=/srv/data, ShareTables=0, MaxUsers=2000, "
      "MaxTables=5000, CacheRecords=25\r\n");
  const size_t closed = log.find(": Server has been closed.\r\n");
  // These checks come before the order checks because npos is the largest size_t: a missing
  // closing line would otherwise pass as coming last.
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(init, std::string::npos) << log;
  ASSERT_NE(closed, std::string::npos) << log;
  EXPECT_LT(started, init);
  EXPECT_LT(init, closed);
}

TEST(RunModes, LogPathTakesTheLogs) {
  ServerProcess server("", false);
  const std::string logs = server.dir() + "logs";
  std::filesystem::create_directory(logs);
  // writeIni replaces the whole file, so the port must be written again by hand. It also stops
  // start() from moving to another port.
  server.writeIni("[MAIN]\nPORT=" + std::to_string(server.port()) + "\nLOGPATH=" + logs + "\n");
  ASSERT_TRUE(server.start());
  server.stop();
  EXPECT_TRUE(contains(server.readFile("logs/orvadb.log"), "Server has been closed."));
  // readFile gives an empty string for a missing file too, so this holds whether the default log
  // is absent or empty.
  EXPECT_EQ(server.readFile("orvadb.log"), "");
}

TEST(RunModes, PortInUseFailsTheStart) {
  ServerProcess first;
  ServerProcess second("", false);
  const std::string port = std::to_string(first.port());
  second.writeIni("[MAIN]\nPORT=" + port + "\n");
  std::string err;
  // This call returns only when the process ends, so a second server that did get the port would
  // block the test here.
  EXPECT_EQ(second.runModeWithStderr("test", &err), 1);  // a failure, not a clean end
  const std::string reason = "Socket error Address already in use (port " + port + ")";
  // Equality rather than a search: the reason must be the only thing written to standard error.
  EXPECT_EQ(err, "orvadb: " + reason + "\n");
  const std::string log = second.readFile("orvadb.log");
  EXPECT_TRUE(contains(log, ": " + reason + "\r\n")) << log;
  EXPECT_TRUE(contains(log, ": Server has been closed.\r\n"));
}

// The harness side of a port race: a test server whose port another program took between the
// pick and the bind moves to another port of its block instead of failing (or talking to the
// other program).
TEST(RunModes, ATestServerWhosePortIsTakenMovesToAnother) {
  // The port is picked in the constructor but not yet used, which leaves the gap in which the
  // socket below can take it.
  ServerProcess server("", false);
  const uint16_t taken = server.port();
  const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(taken);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Nothing accepts on this socket, yet the kernel completes handshakes for a listening port, so a
  // bare TCP connection would not prove that the test server is there.
  ASSERT_EQ(::listen(squatter, 1), 0);
  EXPECT_TRUE(server.start());
  EXPECT_NE(server.port(), taken);
  auto c = server.connect();
  std::string reply;
  ASSERT_TRUE(c.request("ping;", reply));
  EXPECT_EQ(text(reply), "pong;");
  ::close(squatter);
}

TEST(RunModes, WithoutConfigurationTheDefaultPortServes) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(2812);
  // Without SO_REUSEADDR the bind also fails while old connections on the port linger in
  // TIME_WAIT, and the test is then skipped.
  const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(probe);
  if (!free) GTEST_SKIP() << "port 2812 is taken on this machine";
  ServerProcess server("", false);
  std::filesystem::remove(server.dir() + "orvadb.ini");
  // port() still holds the picked port, which this server does not use, so the probe needs the
  // real one. A nonzero probe port also rules out retries on other ports.
  ASSERT_TRUE(server.start(2812));
  // connect() and stop() of the harness would address the picked port, so the test talks to 2812
  // itself and collects the exit, leaving the destructor nothing to stop.
  client::Connection c;
  ASSERT_TRUE(c.connect("127.0.0.1", 2812));
  c.sendFrame("stop;\r\n");
  EXPECT_EQ(server.waitExit(15000), 0);
}

}  // namespace
}  // namespace orva::testing
