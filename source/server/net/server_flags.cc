#include "server/net/server_flags.h"

#include <unistd.h>

namespace orva {

std::atomic<int> orva_GlobalExit{0};
std::atomic<int> bLockConnect{0};

namespace {

// Written by orva_SetGlobalExit so that a stop does not wait for the accept time-out.
std::atomic<int> wakeWriteFd{-1};

}  // namespace

void setExitWakeFd(int fd) { wakeWriteFd = fd; }

void orva_SetGlobalExit() {
  orva_GlobalExit = 1;
  const int fd = wakeWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace orva
