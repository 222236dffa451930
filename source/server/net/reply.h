// The one answer routine: framing and sending a reply on a connection's socket.
#pragma once

#include <cstddef>

namespace orva {

struct UserRecord;

// Frames a reply into `frame` (len + 7 bytes): its length, the reply, a line end after text;
// answers the frame's length.
size_t orva_FrameAnswer(const unsigned char* data, size_t len, unsigned char* frame);
// Sends a framed reply on a socket.
void orva_SendFramed(int socket, const unsigned char* frame, size_t len);
// Frames and sends one reply; the way replies leave the server (a granted lock's reply may
// leave from the thread that hands the lock over, see lock.cc).
void orva_SendAnswer(UserRecord& user, const unsigned char* data, size_t len);
// Sends a reply that orva_SendAnswer framed while the connection's sending was deferred.
void orva_SendPending(UserRecord& user);
inline void orva_SendAnswer(UserRecord& user, const char* text, size_t len) {
  orva_SendAnswer(user, reinterpret_cast<const unsigned char*>(text), len);
}

// Closes the calling connection's own socket (once; the drain only shuts sockets down).
void closeOwnSocket(UserRecord& user);

}  // namespace orva
