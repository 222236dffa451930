// Runs the real server executable for protocol tests: a copy of build/bin/orvadb in a fresh
// temporary directory beside its own orvadb.ini, on a free port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "client/client.h"

namespace orva::testing {

class ServerProcess {
 public:
  // `ini` is appended to the [MAIN] section after the PORT line.
  explicit ServerProcess(const std::string& ini = "", bool startNow = true);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts `orvadb test` and waits until it accepts on `probePort` (0: the configured port).
  bool start(uint16_t probePort = 0);
  // Sends "stop;" and waits for the process; returns its exit status (-1 when it had to be
  // killed).
  int stop();
  // Kills the process with SIGKILL, as a crash would end it, and waits for it.
  void kill();
  // Waits up to `ms` for the process to end by itself; returns its exit status or -2.
  int waitExit(int ms);
  bool running() const { return pid_ > 0; }

  // A connection that has read its greeting (fails the test otherwise).
  client::Connection connect();

  // Runs `orvadb <word>` in the directory and returns its exit status; stdout into `out`.
  int runMode(const char* word, std::string* out = nullptr) const;
  // The same, with standard error into `err` (standard output is dropped).
  int runModeWithStderr(const char* word, std::string* err) const;

  std::string readFile(const std::string& name) const;
  // Every connection log (orvadb_<n>.log), concatenated in index order.
  std::string readConnectionLogs() const;
  // Waits until the main log holds `part` at least `times` times.
  bool waitForLog(const std::string& part, size_t times = 1, int ms = 10000) const;
  // Replaces what follows the PORT line of the [MAIN] section.
  void setIni(const std::string& ini) {
    ini_ = ini;
    ownIni_ = true;
    writeOwnIni();
  }
  // Replaces the configuration; a later start no longer moves the server to another port.
  void writeIni(const std::string& content);

  const std::string& dir() const { return dir_; }
  uint16_t port() const { return port_; }

 private:
  bool startOnce(uint16_t probePort);
  void writeOwnIni();

  std::string dir_;
  std::string ini_;
  bool ownIni_ = true;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A port of this test process's own block that nothing listens on now.
uint16_t freePort();

// The text of a reply without its CR LF.
std::string text(const std::string& reply);

}  // namespace orva::testing
