/*
 * Frames replies into the connection's own send buffer and sends them at once, or leaves them
 * there while bDeferSend is set. ulPendingSend holds the length of the framed reply still waiting,
 * and zero means none.
 */
#include "server/net/reply.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "common/wire_codec.h"
#include "server/net/sockets.h"
#include "server/options.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/stats.h"

namespace orva {

void closeOwnSocket(UserRecord& user) {
  int fd;
  {
    // Taking the descriptor and storing -1 under one lock makes a second call find nothing to
    // close.
    std::lock_guard<std::mutex> lock(mutex_Open);
    fd = user.hSocket;
    user.hSocket = -1;
  }
  if (fd >= 0) ::close(fd);
}

size_t orva_FrameAnswer(const unsigned char* data, size_t len, unsigned char* frame) {
  std::memcpy(frame + 4, data, len);
  size_t payload = len;
  // A first byte above 9 marks text. "-001" becomes 6 payload bytes in a 10-byte frame, and the
  // uncounted zero after it fills the eleventh byte, hence len + 7.
  if (len > 0 && data[0] > 9 && data[len - 1] != '\n') {
    frame[4 + payload++] = '\r';
    frame[4 + payload++] = '\n';
    frame[4 + payload] = 0;
  }
  putLe32(frame, static_cast<uint32_t>(payload));
  return payload + 4;
}

void orva_SendFramed(int socket, const unsigned char* frame, size_t len) {
  orva_SockSend(socket, frame, len);
  ulBytesSent.fetch_add(len, std::memory_order_relaxed);
}

void orva_SendAnswer(UserRecord& user, const unsigned char* data, size_t len) {
  if (iDebugMode > 14) {
    size_t n = len;
    if (iDebugMode < 20 || len == 0) {
      const void* zero = std::memchr(data, 0, len);
      if (zero != nullptr) n = static_cast<size_t>(static_cast<const unsigned char*>(zero) - data);
    }
    if (n > 0) orva_wUsLog(&user, reinterpret_cast<const char*>(data), n);
  }
  // The waiting reply must leave before its buffer is replaced or overwritten below.
  if (user.ulPendingSend > 0) orva_SendPending(user);  // a command that answers twice
  if (user.ulSendBufLen < len + 7) {
    user.pSendBuf.reset(new unsigned char[len + 7]);
    user.ulSendBufLen = static_cast<uint32_t>(len + 7);
  }
  user.ulPendingSend = static_cast<uint32_t>(orva_FrameAnswer(data, len, user.pSendBuf.get()));
  if (!user.bDeferSend) orva_SendPending(user);
}

void orva_SendPending(UserRecord& user) {
  const uint32_t n = user.ulPendingSend;
  if (n == 0) return;
  user.ulPendingSend = 0;
  orva_SendFramed(user.hSocket, user.pSendBuf.get(), n);
}

}  // namespace orva
