// The closing half of a begin/end bracket (a lock, a tag read or write, a memo change) run
// when the scope closes, however it closes.
#pragma once

#include <exception>
#include <utility>

namespace orva::rdd {

// Runs `end` at the end of the scope. Left by an exception, `end` still runs, but a failure
// of its own is dropped so that the first error is the one reported; otherwise it propagates.
template <class End>
class [[nodiscard]] ScopeEnd {
 public:
  explicit ScopeEnd(End end) : end_(std::move(end)) {}
  ~ScopeEnd() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        end_();
      } catch (...) {
      }
      return;
    }
    end_();
  }
  ScopeEnd(const ScopeEnd&) = delete;
  ScopeEnd& operator=(const ScopeEnd&) = delete;

 private:
  End end_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace orva::rdd
