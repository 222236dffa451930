/*
 * Checks which address texts orva_IsLocalAddress accepts, first from a fixed table and then from
 * the IPv4 addresses that getifaddrs reports for the machine running the test.
 */
#include "server/net/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace orva {
namespace {

TEST(LocalAddress, LoopbackAndTheMachinesOwnAddressesOnly) {
  const struct {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true}, {"127.4.5.6", true},   {"203.0.113.9", false},  // TEST-NET-3
      {"0.0.0.0", false},  {"", false},           {"localhost", false},   {"127.0.0.1x", false},
  };
  for (const auto& k : cases) EXPECT_EQ(orva_IsLocalAddress(k.address), k.local) << k.address;
  // Every IPv4 address of an interface of this machine is local.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An entry may carry no address at all, and the cast below is valid only for AF_INET entries,
    // so other families are passed over.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    EXPECT_TRUE(orva_IsLocalAddress(text)) << text;
  }
  ::freeifaddrs(list);
}

}  // namespace
}  // namespace orva
