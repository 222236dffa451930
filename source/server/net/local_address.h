// Whether a peer's address belongs to this machine: a loopback address or one of the
// addresses of its network interfaces. "stop" is obeyed from such peers only (and from a
// connection logged in with the management right).
#pragma once

#include <string>

namespace orva {

// `address`: dotted IPv4 text as the connection registry keeps it. False for anything else.
bool orva_IsLocalAddress(const std::string& address);

}  // namespace orva
