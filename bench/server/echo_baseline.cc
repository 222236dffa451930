// orva-echo-baseline: the least a server of this protocol can do, for side-by-side figures.
// One thread per connection reads length-framed requests and answers every one "pong;" CR LF,
// with the same socket options as the server. Usage: orva-echo-baseline PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/bench_usage.h"

namespace {

// recv may deliver less than asked, so this loops until n bytes are in. False means the peer
// closed or an error came first, even if part of the data had arrived.
bool readAll(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void serve(int fd) {
  std::vector<unsigned char> buf(16384);
  // The length prefix is little-endian and counts only the payload: 7 for "pong;" plus CR LF, 11
  // bytes sent in all.
  static const unsigned char kReply[] = {7, 0, 0, 0, 'p', 'o', 'n', 'g', ';', '\r', '\n'};
  for (;;) {
    unsigned char len[4];
    if (!readAll(fd, len, 4)) break;
    const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
    // Checked before the buffer grows, so a bad length cannot force a huge allocation.
    if (n == 0 || n > 10000000) break;
    if (n > buf.size()) buf.resize(n);
    // The content is ignored but must be consumed, or the next length would be read from the
    // middle of this request.
    if (!readAll(fd, buf.data(), n)) break;
    // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would end the process and
    // every other connection.
    if (::send(fd, kReply, sizeof kReply, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kReply)) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  orva::bench::checkUsage(argc, argv, 1, 1,
                          "usage: orva-echo-baseline PORT\n"
                          "A minimal server of the same framing that answers every request with \"pong;\",\n"
                          "the baseline of the ping benchmark (bench/server/run_ping.sh).\n");
  const int portArg = std::atoi(argv[1]);
  // atoi gives 0 for text that is not a number, which fails here too. Without the upper bound,
  // 70000 would wrap to port 4464 in the cast below.
  if (portArg < 1 || portArg > 65535) {
    std::fprintf(stderr, "orva-echo-baseline: bad port %s\n", argv[1]);
    return 2;
  }
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(portArg));
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 10) != 0) {
    std::perror("orva-echo-baseline");
    return 1;
  }
  for (;;) {
    const int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    ::setsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Sent before the thread starts, so it precedes any reply.
    const unsigned char greeting[] = {4, 0, 0, 0, 'h', 'i', '\r', '\n'};
    ::send(c, greeting, sizeof greeting, MSG_NOSIGNAL);
    // The thread now owns the socket and closes it when serve ends; nothing joins it.
    std::thread(serve, c).detach();
  }
}
