// The one answer routine: framing and sending a reply on a connection's socket.
#pragma once

#include <cstddef>

namespace orva {

struct UserRecord;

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
