// Blocking socket reads and writes of whole buffers.
#pragma once

#include <cstddef>

namespace orva {

// Receive time limit in milliseconds for every read on a connection; -1 is no limit.
extern int iTimeOut;

// Reads until `len` bytes have come, the peer closes, an error occurs or one wait exceeds
// iTimeOut. Returns the number of bytes read.
size_t orva_SockRecv(int socket, unsigned char* buf, size_t len);

// Sends until all bytes are out or a send fails. Returns the number of bytes sent.
size_t orva_SockSend(int socket, const unsigned char* data, size_t len);

// Keep-alive on and Nagle off, as every socket of the server has them.
void setKeepAliveNoDelay(int socket);

}  // namespace orva
