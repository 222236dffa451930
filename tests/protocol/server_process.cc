/*
 * Runs the real server executable as a child process in a scratch directory of its own, and gives
 * tests its port, files, exit code and command-line modes. The constructor prepares the directory,
 * picks a port and writes the ini file; starting then forks the child and probes until it accepts
 * a connection. The stored process id ties the methods together: it is positive while a child is
 * uncollected, and waitExit resets it once the exit status is taken. The destructor stops a child
 * that is still there and deletes the directory, so logs must be read before that.
 */
#include "server_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace orva::testing {

namespace fs = std::filesystem;

namespace {

// Each test process takes ports from a block of its own, below the ephemeral range, so servers
// of tests running side by side never race for a port that one of them picked and released.
constexpr int kPortBase = 10000;
constexpr int kBlockSize = 8;
// 22000 / 8 gives 2750 blocks, and the last one ends at port 31999.
constexpr int kBlocks = (32000 - kPortBase) / kBlockSize;

// The answer holds only for the moment of the call, since the socket is closed again; start()
// copes with a port lost afterwards.
bool bindable(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// Process id 12345 gives 12345 % 2750 = 1345 and base 10000 + 1345 * 8 = 20760, so its ports are
// 20760 to 20767. The counter is shared by all calls in the process, so servers in one test get
// different ports while the block lasts.
uint16_t freePort() {
  static std::atomic<int> next{0};
  const int base = kPortBase + static_cast<int>(::getpid() % kBlocks) * kBlockSize;
  // Goes round the block four times before giving up; the caller then still gets a port, with the
  // test marked as failed.
  for (int tries = 0; tries < 4 * kBlockSize; ++tries) {
    const auto port = static_cast<uint16_t>(base + next++ % kBlockSize);
    if (bindable(port)) return port;
  }
  ADD_FAILURE() << "no free port in this test's block at " << base;
  return static_cast<uint16_t>(base);
}

std::string text(const std::string& reply) { return std::string(client::replyText(reply)); }

ServerProcess::ServerProcess(const std::string& ini, bool startNow) {
  // mkdtemp overwrites the X characters in place, so it needs a modifiable string.
  std::string tmpl = scratchRoot() + "/orvadb_XXXXXX";
  dir_ = ::mkdtemp(tmpl.data());
  dir_ += '/';
  fs::copy_file(ORVA_BIN_DIR "/orvadb", dir_ + "orvadb");
  // Kept because the ini file is written again when start() changes the port.
  ini_ = ini;
  port_ = freePort();
  writeOwnIni();
  if (startNow) {
    // A fatal ASSERT cannot be used in a constructor, so a failed start is recorded and the test
    // goes on.
    EXPECT_TRUE(start());
  }
}

ServerProcess::~ServerProcess() {
  // Every server a test started must end cleanly: no crash, and (under the sanitizers) no
  // leak reported at exit.
  if (pid_ > 0) {
    EXPECT_EQ(stop(), 0) << "server in " << dir_;
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ServerProcess::writeIni(const std::string& content) {
  // From here on the file belongs to the test, and start() must not overwrite it with another
  // port.
  ownIni_ = false;
  std::ofstream(dir_ + "orvadb.ini", std::ios::binary) << content;
}

void ServerProcess::writeOwnIni() {
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // server is started.
  std::ofstream(dir_ + "orvadb.ini", std::ios::binary)
      << "[MAIN]\nPORT=" << port_ << "\n" << ini_;
}

std::string ServerProcess::readFile(const std::string& name) const {
  std::ifstream in(dir_ + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ServerProcess::readConnectionLogs() const {
  std::string all;
  for (int i = 0; i < 64; ++i) all += readFile("orvadb_" + std::to_string(i) + ".log");
  return all;
}

bool ServerProcess::waitForLog(const std::string& part, size_t times, int ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    const std::string log = readFile("orvadb.log");
    size_t n = 0;
    // Advancing by one character counts overlapping matches too.
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    if (n >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool ServerProcess::start(uint16_t probePort) {
  // A server that ends before it accepts lost its port to another program: try another one
  // (only when the test did not ask for a port of its own).
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (startOnce(probePort)) return true;
    // A child that is still running but did not answer is kept, since a new fork would overwrite
    // its process id and leave it unowned.
    if (pid_ > 0 || probePort != 0 || !ownIni_) break;
    port_ = freePort();
    writeOwnIni();
  }
  return false;
}

bool ServerProcess::startOnce(uint16_t probePort) {
  pid_ = ::fork();
  // If the exec fails, _exit ends the child with 127 without running the test program's exit
  // handlers, and the parent sees an early end.
  if (pid_ == 0) {
    ::chdir(dir_.c_str());
    const std::string exe = dir_ + "orvadb";
    ::execl(exe.c_str(), exe.c_str(), "test", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The child's end is checked before each probe, because another program holding the port might
    // accept the connection.
    if (waitExit(0) != -2) return false;
    client::Connection probe;
    if (probe.connect("127.0.0.1", probePort ? probePort : port_, 5000)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Returns -2 when there is no child or it is still running, the exit code after a normal end, and
// 128 plus the signal number otherwise, so SIGKILL gives 137. A wait of 0 polls once.
int ServerProcess::waitExit(int ms) {
  if (pid_ <= 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ServerProcess::stop() {
  if (pid_ <= 0) return -2;
  {
    client::Connection c;
    if (c.connect("127.0.0.1", port_, 5000)) c.sendFrame("stop;\r\n");
  }
  int rc = waitExit(40000);
  if (rc == -2) {
    ::kill(pid_, SIGKILL);
    waitExit(5000);
    // A forced end is reported as -1 instead of 137, so callers can tell a server that ignored the
    // stop from one that crashed.
    rc = -1;
  }
  return rc;
}

void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Collecting the exit clears the process id, so the destructor does not expect a clean end from
  // a killed server.
  waitExit(10000);
}

client::Connection ServerProcess::connect() {
  client::Connection c;
  EXPECT_TRUE(c.connect("127.0.0.1", port_, 10000)) << c.lastError();
  return c;
}

namespace {

int runCaptured(const std::string& cmd, std::string* out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string captured;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) captured.append(buf, n);
  const int status = ::pclose(p);
  if (out) *out = captured;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int ServerProcess::runMode(const char* word, std::string* out) const {
  std::string cmd = "cd '" + dir_ + "' && ./orvadb";
  if (word != nullptr) cmd += std::string(" ") + word;
  return runCaptured(cmd + " 2>/dev/null", out);
}

int ServerProcess::runModeWithStderr(const char* word, std::string* err) const {
  std::string cmd = "cd '" + dir_ + "' && ./orvadb";
  if (word != nullptr) cmd += std::string(" ") + word;
  // The order matters: standard error is first pointed at the pipe, then standard output is
  // discarded. Reversed, both would be lost.
  return runCaptured(cmd + " 2>&1 >/dev/null", err);
}

}  // namespace orva::testing
