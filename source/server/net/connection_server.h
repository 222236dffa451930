// The listener and the connection threads: framing of requests, one thread per connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orva {

inline constexpr const char* szRelease = "Orva DB Server v.";
inline constexpr const char* szVersionText = "2.17b3";
inline constexpr uint32_t kMaxRequestLength = 10000000;

extern int hSocketMain;
extern int iServerPort;

// Runs the listener on the calling thread until the exit flag is set. False when the
// listening socket cannot be set up (errno tells why).
bool ORVA_SERVER(int port, int timeoutMs, const std::optional<std::string>& address);

}  // namespace orva
