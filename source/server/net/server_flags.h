// The listener's process-wide flags: the exit flag and the refusal of new connections.
#pragma once

#include <atomic>

namespace orva {

extern std::atomic<int> orva_GlobalExit;
extern std::atomic<int> bLockConnect;

// Sets the exit flag and wakes the listener's accept wait (async-signal-safe).
void orva_SetGlobalExit();

// The write end of the listener's wake pipe (-1: none).
void setExitWakeFd(int fd);

}  // namespace orva
