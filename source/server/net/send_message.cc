/*
 * Acts as a client for one exchange: connect, read the length-prefixed greeting, send one framed
 * word, close. Each step runs only if those before it succeeded.
 */
#include "server/net/send_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "common/wire_codec.h"
#include "server/net/sockets.h"

namespace orva {

bool ORVA_SENDMESSAGE(int port, const std::string& word, const std::optional<std::string>& address) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const std::string host = address.value_or("127.0.0.1");
  bool ok = ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) == 1 &&
            ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  unsigned char len[4];
  // The greeting is read but not examined.
  ok = ok && orva_SockRecv(s, len, 4) == 4;
  // The greeting's own length prefix says how much to read before the word may go out.
  if (ok) {
    std::vector<unsigned char> greeting(getLe32(len));
    ok = orva_SockRecv(s, greeting.data(), greeting.size()) == greeting.size();
  }
  if (ok) {
    // "stop" becomes 7 bytes, 11 with the length prefix; the server rejects text that lacks the
    // final CR LF.
    const std::string text = word + ";\r\n";
    std::vector<unsigned char> frame(4 + text.size());
    putLe32(frame.data(), static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), frame.begin() + 4);
    orva_SockSend(s, frame.data(), frame.size());
  }
  ::close(s);
  return ok;
}

}  // namespace orva
