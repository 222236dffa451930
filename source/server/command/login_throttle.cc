/*
 * Keeps one entry per address, in which failed() counts towards a refusal, refused() only reads
 * the end time, and succeeded() drops the entry together with any refusal still running.
 */
#include "server/command/login_throttle.h"

namespace orva {

bool LoginThrottle::refused(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = byAddress_.find(address);
  return it != byAddress_.end() && now < it->second.refusedUntil;
}

bool LoginThrottle::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forgetOld(now);
  Entry& e = byAddress_[address];
  // The window runs from the first counted failure and does not slide. Failures at seconds 0, 10,
  // 20, 30 and 40 refuse until 100, while a fifth at second 60 starts a new count at 1.
  if (e.failures == 0 || now - e.first >= kWindow) {
    e.failures = 0;
    e.first = now;
  }
  if (++e.failures < kMaxFailures) return false;
  const bool starts = now >= e.refusedUntil;
  e.refusedUntil = now + kWindow;
  e.failures = 0;
  return starts;
}

void LoginThrottle::succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  byAddress_.erase(address);
}

// Entries neither counting nor refusing go, so that the table stays as small as the set of
// addresses guessing right now.
void LoginThrottle::forgetOld(Clock::time_point now) {
  for (auto it = byAddress_.begin(); it != byAddress_.end();) {
    const Entry& e = it->second;
    if (now >= e.refusedUntil && (e.failures == 0 || now - e.first >= kWindow)) it = byAddress_.erase(it);
    else ++it;
  }
}

LoginThrottle& loginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}

}  // namespace orva
