#include "server/net/connection_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "common/wire_codec.h"
#include "server/clock.h"
#include "server/command/dispatch.h"
#include "server/log.h"
#include "server/net/reply.h"
#include "server/net/server_flags.h"
#include "server/net/sockets.h"
#include "server/options.h"
#include "server/registry/connection_close.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/stats.h"
#include "server/thread_init.h"

namespace orva {

int hSocketMain = -1;
int iServerPort = 0;

namespace {

constexpr int kAcceptWaitMs = 3000;
constexpr int kBacklog = SOMAXCONN;  // a burst of connects waits in the queue, not in SYN retries
constexpr auto kDrainLimit = std::chrono::seconds(30);

// Connection threads get a modest stack so that thousands of them fit in memory; the
// sanitizers need more room per frame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kThreadStack = 4u << 20;
#else
constexpr size_t kThreadStack = 512u << 10;
#endif

struct ThreadStart {
  int index;
  std::string greeting;
};

// 0 to 99 from the kernel's cryptographic random source.
unsigned randomConnectionCode() {
  uint32_t r = 0;
  while (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    if (errno != EINTR) std::abort();  // no randomness at all: nothing safe to hand out
  }
  return r % 100;
}

std::string greetingFor(UserRecord& user) {
  std::string g = std::string(szRelease) + szVersionText + ";" + (bCryptTraf ? "Y" : "N");
  if (bPass4L || bPass4M || bPass4D) {
    // Unpredictable, so that a recorded login is good for a new connection only by chance.
    const std::string code = std::to_string(randomConnectionCode()) + ";";
    g += code;
    // The login forms the connection key with the first two characters after "Y" or "N".
    user.cConnCode[0] = code[0];
    user.cConnCode[1] = code[1];
  } else {
    g += ";";
  }
  return g;
}

// Finds the command text in a payload of `n` bytes; false when the payload has neither form.
bool commandText(unsigned char* payload, uint32_t n, char*& text, uint32_t& len) {
  const unsigned k = payload[0];
  if (k > 9) {  // text message: ends with CR LF and holds at least one byte before them
    if (n < 3 || payload[n - 2] != '\r' || payload[n - 1] != '\n') return false;
    payload[n - 2] = 0;
    text = reinterpret_cast<char*>(payload);
    len = n - 2;
    return true;
  }
  // counted message: K bytes of a number D, then the command text (all of the rest)
  const unsigned width = k == 0 ? 1 : k;
  if (n <= k || n < 1 + width) return false;
  const uint32_t d = orva_b2n(payload + 1, static_cast<int>(k));
  if (d == 0 || uint64_t{n} < uint64_t{k} + d + 1) return false;  // 64 bits: D may be near 2^32
  payload[n] = 0;
  text = reinterpret_cast<char*>(payload + 1 + k);
  len = n - k - 1;
  return true;
}

void* thread2(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  const int index = start->index;
  orva_initSet();
  UserRecord* user = &s_users[static_cast<size_t>(index)];
  // The thread names itself in its record: the listener must not write a record that a quick
  // connection may already have released and another taken.
  user->ulThreadId = currentThreadId();
  user->hThread = pthread_self();
  const int socket = user->hSocket;
  orva_SendAnswer(*user, start->greeting.data(), start->greeting.size());

  for (;;) {
    user = &s_users[static_cast<size_t>(index)];
    unsigned char* buf = user->pRecvBuf.get();
    const size_t got = orva_SockRecv(socket, buf, 4);
    if (got == 0) break;
    if (got < 4) {
      orva_writelog(nullptr, "ERROR! thread2() orva_SockRecv ORVA_MSGSIZE_LEN\r\n");
      break;
    }
    const uint32_t n = getLe32(buf);
    if (n == 0) {
      orva_writelog(nullptr, "ERROR! thread2() ulRecvLen==0\r\n");
      break;
    }
    if (n > kMaxRequestLength) {
      orva_writelog(nullptr, "ERROR! thread2() too big packet\r\n");
      break;
    }
    if (n >= user->ulRecvBufLen) {
      user->pRecvBuf.reset(new unsigned char[n + 1]);
      user->ulRecvBufLen = n + 1;
      buf = user->pRecvBuf.get();
    }
    if (orva_SockRecv(socket, buf, n) != n) {
      orva_writelog(nullptr, "ERROR! thread2() orva_SockRecv!=ulRecvLen\r\n");
      break;
    }
    ulBytesRead.fetch_add(n, std::memory_order_relaxed);

    char* text = nullptr;
    uint32_t len = 0;
    if (!commandText(buf, n, text, len)) {
      orva_SendAnswer(*user, "-001", 4);
      orva_writelog(nullptr, "!ERROR! error command format:\r\n");
      orva_writelogRaw(nullptr, reinterpret_cast<const char*>(buf), n);
      continue;
    }
    ulOperations.fetch_add(1, std::memory_order_relaxed);
    user->pCmd = text;
    user->ulCmdLen = len;
    user->dLastRequest = secondsOfDayNow();
    user->ulCurAreaId = 0;
    user->pCurArea = nullptr;
    if (!ParseCommand(*user)) {
      orva_writelog(nullptr, "ERROR! ParseCommand()\r\n");
      // The dispatcher cut the text at its ';' in place: the log shows them again, so that
      // the log stays a text file.
      std::string logged(user->pCmd, user->ulCmdLen);
      std::replace(logged.begin(), logged.end(), '\0', ';');
      orva_writelogRaw(nullptr, logged.data(), logged.size());
      orva_SendAnswer(*user, "-001", 4);
    }
    user->pCmd = nullptr;
    user->ulCmdLen = 0;
    user->ulCurAreaId = 0;
    user->pCurArea = nullptr;
    orva_timewait(user->dLastRequest);
    // Our runtime frees values as they go out of use; there is no collector to run here.
    if (user->bEndConnection) break;
  }
  closeOwnSocket(*user);
  orva_CloseUS(user);
  return nullptr;
}

bool startThread(UserRecord& user, std::string greeting) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kThreadStack);
  auto* start = new ThreadStart{user.iUserIndex, std::move(greeting)};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread2, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete start;
  return rc == 0;
}

void acceptOne(int socket, const sockaddr_in& peer) {
  if (bLockConnect) {
    ::close(socket);
    return;
  }
  setKeepAliveNoDelay(socket);
  const int index = orva_InitUS(socket);
  if (index < 0) {  // the table is at its largest size
    ::close(socket);
    return;
  }
  UserRecord* user = &s_users[static_cast<size_t>(index)];
  char addr[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
  {
    std::lock_guard<std::mutex> lock(mutex_Open);  // management reads it from other threads
    user->szAddr = addr;
  }
  if (iDebugMode > 0) {
    char line[400];
    std::snprintf(line, sizeof line, "DEBUG! new connect %s (%d : %d : %d)\r\n", addr, index,
                  int(uiUsersCurr), int(uiUsersMax));
    orva_wUsLog(nullptr, line, 0);
  }
  // The greeting is built here, where the operations counter gives its number, and sent by
  // the connection's thread before anything else, so that no two threads write the socket.
  std::string greeting = greetingFor(*user);
  if (startThread(*user, std::move(greeting))) {
    orva_timewait(0);
    return;
  }
  orva_writelog(nullptr, "!ERROR! thread create error...\r\n");
  static const char kRefusal[] = "-ERR:MAX_THREADS";
  orva_SendAnswer(*user, kRefusal, sizeof kRefusal - 1);
  orva_CloseUS(user);
  ::close(socket);
}

void drain() {
  ::close(hSocketMain);
  hSocketMain = -1;
  orva_CloseAllSocket();
  const auto begin = std::chrono::steady_clock::now();
  while (uiUsersCurr > 0 && std::chrono::steady_clock::now() - begin < kDrainLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool ORVA_SERVER(int port, int timeoutMs, const std::optional<std::string>& address) {
  iServerPort = port;
  iTimeOut = timeoutMs;
  hSocketMain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (hSocketMain < 0) return false;
  setKeepAliveNoDelay(hSocketMain);
  const int on = 1;
  ::setsockopt(hSocketMain, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = !address || ::inet_pton(AF_INET, address->c_str(), &sa.sin_addr) == 1;
  if (!ok) errno = EADDRNOTAVAIL;
  ok = ok && ::bind(hSocketMain, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
       ::listen(hSocketMain, kBacklog) == 0;
  if (!ok) {
    const int err = errno;
    ::close(hSocketMain);
    hSocketMain = -1;
    errno = err;
    return false;
  }
  // The wake pipe lives as long as the process: a late writer never meets a reused fd.
  static int wake[2] = {-1, -1};
  if (wake[0] < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  setExitWakeFd(wake[1]);
  while (!orva_GlobalExit) {
    pollfd p[2] = {{hSocketMain, POLLIN, 0}, {wake[0], POLLIN, 0}};
    const int r = ::poll(p, wake[0] >= 0 ? 2 : 1, kAcceptWaitMs);
    ulOperations.fetch_add(1, std::memory_order_relaxed);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    if (r < 0) break;
    if ((p[0].revents & POLLIN) == 0) continue;  // woken for the exit flag
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    const int s = ::accept4(hSocketMain, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      break;  // an accept error stops the server like "stop" does
    }
    acceptOne(s, peer);
  }
  drain();
  return true;
}

}  // namespace orva
