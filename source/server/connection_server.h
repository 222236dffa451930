// The listener, the connection threads and the one answer routine.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace orva {

struct UserRecord;

inline constexpr const char* szRelease = "Orva DB Server v.";
inline constexpr const char* szVersionText = "2.17b3";
inline constexpr uint32_t kMaxRequestLength = 10000000;

extern int hSocketMain;
extern int iServerPort;
extern std::atomic<int> orva_GlobalExit;
extern std::atomic<int> bLockConnect;

// Sets the exit flag and wakes the listener's accept wait (async-signal-safe).
void orva_SetGlobalExit();

// Runs the listener on the calling thread until the exit flag is set. False when the
// listening socket cannot be set up (errno tells why).
bool ORVA_SERVER(int port, int timeoutMs, const std::optional<std::string>& address);

// Frames and sends one reply; the only way replies leave the server.
void orva_SendAnswer(UserRecord& user, const unsigned char* data, size_t len);
// Sends a reply that orva_SendAnswer framed while the connection's sending was deferred.
void orva_SendPending(UserRecord& user);
inline void orva_SendAnswer(UserRecord& user, const char* text, size_t len) {
  orva_SendAnswer(user, reinterpret_cast<const unsigned char*>(text), len);
}

// Closes the calling connection's own socket (once; the drain only shuts sockets down).
void closeOwnSocket(UserRecord& user);

}  // namespace orva
