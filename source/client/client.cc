/*
 * Moves length-prefixed messages over one blocking TCP socket. A request is packed into a frame
 * and pushed out by sendRaw; the answer comes back through readFrame, which reads four length
 * bytes and then exactly that many payload bytes with readExact. Replies carry no request number
 * here, so a caller must take the reply to one message before sending the next. The server speaks
 * first: connect reads its greeting before a command can go out. Failures return false and leave
 * their reason in the error text.
 */
#include "client/client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/wire_codec.h"

namespace orva::client {

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept { *this = std::move(other); }

// The source keeps -1 as its descriptor, so its destructor does not close the socket that now
// belongs here.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeoutMs_ = other.timeoutMs_;
    greeting_ = std::move(other.greeting_);
    frame_ = std::move(other.frame_);
  }
  return *this;
}

void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Connection::fail(const std::string& what) {
  error_ = what;
  return false;
}

bool Connection::connect(const std::string& host, uint16_t port, int timeoutMs) {
  close();
  timeoutMs_ = timeoutMs;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
    return fail("cannot resolve " + host);
  }
  fd_ = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  const bool ok = fd_ >= 0 && ::connect(fd_, res->ai_addr, res->ai_addrlen) == 0;
  ::freeaddrinfo(res);
  if (!ok) {
    // The reason is read before close(), because ::close may change errno.
    const std::string why = std::strerror(errno);
    close();
    return fail("connect: " + why);
  }
  // Without this option a small request could be held back while earlier data is unacknowledged.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!readFrame(greeting_)) {
    close();
    return false;
  }
  return true;
}

// Loops because recv may return fewer bytes than asked. The time limit starts anew with each wait,
// and a length of 0 succeeds without touching the socket.
bool Connection::readExact(char* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    if (timeoutMs_ > 0) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, timeoutMs_);
      if (r == 0) return fail("timeout");
      if (r < 0 && errno != EINTR) return fail("poll failed");
      if (r < 0) continue;
    }
    const ssize_t n = ::recv(fd_, out + got, len - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return fail("connection closed");
    // A reset gets the same text as an orderly end, since peerClosed recognises both by that text.
    if (n < 0 && errno == ECONNRESET) return fail("connection closed");
    if (n < 0) return fail(std::string("recv: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  return true;
}

bool Connection::readFrame(std::string& payload) {
  unsigned char len[4];
  if (fd_ < 0) return fail("not connected");
  if (!readExact(reinterpret_cast<char*>(len), 4)) return false;
  payload.resize(getLe32(len));
  return readExact(payload.data(), payload.size());
}

bool Connection::sendRaw(std::string_view bytes) {
  if (fd_ < 0) return fail("not connected");
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("send: ") + std::strerror(errno));
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool Connection::sendFrame(std::string_view payload) {
  frame_.resize(4 + payload.size());
  putLe32(reinterpret_cast<unsigned char*>(frame_.data()), static_cast<uint32_t>(payload.size()));
  std::memcpy(frame_.data() + 4, payload.data(), payload.size());
  return sendRaw(frame_);
}

bool Connection::request(std::string_view command, std::string& reply) {
  frame_.resize(4 + command.size() + 2);
  // The length includes CR LF but not itself: "ping;" gives 5 + 2 = 7, in a frame of 11 bytes.
  putLe32(reinterpret_cast<unsigned char*>(frame_.data()), static_cast<uint32_t>(command.size() + 2));
  std::memcpy(frame_.data() + 4, command.data(), command.size());
  frame_[4 + command.size()] = '\r';
  frame_[5 + command.size()] = '\n';
  return sendRaw(frame_) && readFrame(reply);
}

// The payload is a byte k, the command's length in k bytes, then the command, so binary data needs
// no terminator.
bool Connection::requestCounted(std::string_view command, std::string& reply) {
  unsigned char number[4];
  const int k = orva_n2b(number, static_cast<uint32_t>(command.size()));
  std::string payload;
  payload.reserve(1 + static_cast<size_t>(k) + command.size());
  payload += static_cast<char>(k);
  payload.append(reinterpret_cast<const char*>(number), static_cast<size_t>(k));
  payload += command;
  return sendFrame(payload) && readFrame(reply);
}

// A byte that does arrive is consumed. An unlimited wait is replaced by ten seconds, so a quiet
// open connection yields false instead of blocking.
bool Connection::peerClosed() {
  char c;
  const int saved = timeoutMs_;
  if (timeoutMs_ <= 0) timeoutMs_ = 10000;
  const bool gotByte = readExact(&c, 1);
  timeoutMs_ = saved;
  return !gotByte && error_ == "connection closed";
}

std::string_view replyText(std::string_view reply) {
  if (reply.size() >= 2 && reply.substr(reply.size() - 2) == "\r\n") reply.remove_suffix(2);
  return reply;
}

}  // namespace orva::client
