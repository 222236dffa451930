/*
 * Loops over partial transfers and interrupted calls, so callers detect failure by comparing the
 * returned count with the length they asked for.
 */
#include "server/net/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace orva {

int iTimeOut = -1;

size_t orva_SockRecv(int socket, unsigned char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    if (iTimeOut >= 0) {
      pollfd p{socket, POLLIN, 0};
      int r;
      // The limit restarts with each wait, so a peer that keeps sending small pieces can take
      // longer than iTimeOut in total.
      do r = ::poll(&p, 1, iTimeOut);
      while (r < 0 && errno == EINTR);
      if (r <= 0) break;
    }
    const ssize_t n = ::recv(socket, buf + got, len - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

size_t orva_SockSend(int socket, const unsigned char* data, size_t len) {
  size_t sent = 0;
  while (sent < len) {
    // With MSG_NOSIGNAL a closed peer gives an error return instead of SIGPIPE.
    const ssize_t n = ::send(socket, data + sent, len - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

void setKeepAliveNoDelay(int socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace orva
