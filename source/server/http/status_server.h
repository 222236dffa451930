// The optional HTTP listener for people who run the server: "/" the live status page,
// "/metrics" the Prometheus figures, "/health" "ok". It answers only GET of those paths,
// caps request size and time, and serves no files.
#pragma once

#include <memory>
#include <string>

namespace orva {

class StatusServer {
 public:
  StatusServer();
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds `ip`:`port` and serves in a thread of its own; false when it cannot bind.
  bool start(const std::string& ip, int port);
  // Stops serving and joins the thread; nothing when it was not started.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orva
