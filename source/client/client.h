// A client of the server's command protocol: connect, read the greeting, send text or counted
// requests and read reply frames. One connection per object; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orva::client {

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and reads the greeting. Every later read waits at most `timeoutMs` (0: no limit).
  bool connect(const std::string& host, uint16_t port, int timeoutMs = 10000);
  bool connected() const { return fd_ >= 0; }
  void close();

  // The greeting payload (with its CR LF).
  const std::string& greeting() const { return greeting_; }

  // Sends `command` as a text message (CR LF appended) and reads the reply payload.
  bool request(std::string_view command, std::string& reply);
  // Sends `command` as a counted message (for command texts that end in binary data).
  bool requestCounted(std::string_view command, std::string& reply);

  // Frames: a 4-byte little-endian length and the payload.
  bool sendFrame(std::string_view payload);
  bool readFrame(std::string& payload);
  // Bytes exactly as given (for malformed frames).
  bool sendRaw(std::string_view bytes);

  // True when the server has closed the connection (a read finds the end of the stream).
  bool peerClosed();

  const std::string& lastError() const { return error_; }

 private:
  bool fail(const std::string& what);
  bool readExact(char* out, size_t len);

  int fd_ = -1;
  int timeoutMs_ = 10000;
  std::string greeting_;
  std::string frame_;  // reused send buffer: a request costs no allocation once it is grown
  std::string error_;
};

// The reply text without a trailing CR LF.
std::string_view replyText(std::string_view reply);

}  // namespace orva::client
