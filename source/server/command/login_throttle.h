// Slows down password guessing: after kMaxFailures failed logins from one address within
// kWindow, further logins from it are refused for kWindow; a correct login resets the count.
// Thread-safe.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orva {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};

  // Whether a login from `address` is refused now, without looking at its password.
  bool refused(const std::string& address, Clock::time_point now = Clock::now());
  // Counts a failed login; true when it is the one that starts the refusal.
  bool failed(const std::string& address, Clock::time_point now = Clock::now());
  void succeeded(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point first{};         // of the failures counted
    Clock::time_point refusedUntil{};
  };
  void forgetOld(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> byAddress_;  // REQUIRES: mutex_
};

// The server's one throttle.
LoginThrottle& loginThrottle();

}  // namespace orva
