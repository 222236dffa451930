/*
 * Decides whether IPv4 text names this host, trying the loopback range before walking the
 * interface list.
 */
#include "server/net/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace orva {

bool orva_IsLocalAddress(const std::string& address) {
  in_addr peer{};
  if (::inet_pton(AF_INET, address.c_str(), &peer) != 1) return false;
  if ((ntohl(peer.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool local = false;
  for (const ifaddrs* i = list; i != nullptr && !local; i = i->ifa_next) {
    // An interface may have no address.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    local = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == peer.s_addr;
  }
  ::freeifaddrs(list);
  return local;
}

}  // namespace orva
