// An ascending set of record numbers without duplicates, as the lock lists keep them.
//
// Thread-safety: every change and lookup takes the list's own mutex; `empty()` reads an atomic
// count, so other threads may ask it without holding the table's work area.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "rdd/rec_no.h"

namespace orva {

class RecList {
 public:
  bool contains(rdd::RecNo recNo) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::binary_search(recs_.begin(), recs_.end(), recNo);
  }
  // Inserts in order; a number already present is not inserted again.
  void add(rdd::RecNo recNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::lower_bound(recs_.begin(), recs_.end(), recNo);
    if (it != recs_.end() && *it == recNo) return;
    recs_.insert(it, recNo);
    count_.store(recs_.size(), std::memory_order_release);
  }
  // True when the number was there.
  bool remove(rdd::RecNo recNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::lower_bound(recs_.begin(), recs_.end(), recNo);
    if (it == recs_.end() || *it != recNo) return false;
    recs_.erase(it);
    count_.store(recs_.size(), std::memory_order_release);
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    recs_.clear();
    count_.store(0, std::memory_order_release);
  }
  // The numbers in ascending order.
  std::vector<uint32_t> items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recs_;
  }
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  size_t size() const { return count_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> recs_;  // REQUIRES: mutex_
  std::atomic<size_t> count_{0};
};

}  // namespace orva
