// A table of records that never move while it grows.
//
// The first block holds the initial size; every further block holds `step` records. Readers
// find a record by index without a lock (the block pointers are atomic and only ever set
// once); growth is serialised by the owner's lock (REQUIRES: the owner's mutex held for grow).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace orva {

template <typename Record, size_t kMaxRecords = 65535>
class StableTable {
 public:
  StableTable() = default;
  StableTable(const StableTable&) = delete;
  StableTable& operator=(const StableTable&) = delete;
  ~StableTable() { release(); }

  // Allocates the first block. REQUIRES: the table is empty.
  void create(size_t initial, size_t step) {
    release();
    initial_ = std::max<size_t>(1, std::min(initial, kMaxRecords));
    step_ = step;
    blocks_[0].store(new Record[initial_](), std::memory_order_release);
    size_.store(initial_, std::memory_order_release);
  }

  // Adds one block of `step` zeroed records; false when the table is at its maximum size.
  bool grow() {
    const size_t n = size_.load(std::memory_order_relaxed);
    if (n + step_ > kMaxRecords || step_ == 0) return false;
    const size_t block = (n - initial_) / step_ + 1;
    blocks_[block].store(new Record[step_](), std::memory_order_release);
    size_.store(n + step_, std::memory_order_release);
    return true;
  }

  size_t size() const { return size_.load(std::memory_order_acquire); }

  // The record at `index`, or null beyond the allocated size.
  Record* at(size_t index) const {
    if (index >= size()) return nullptr;
    if (index < initial_) return blocks_[0].load(std::memory_order_acquire) + index;
    const size_t rel = index - initial_;
    return blocks_[rel / step_ + 1].load(std::memory_order_acquire) + rel % step_;
  }

  // The record at an index known to be allocated.
  Record& operator[](size_t index) const {
    Record* r = at(index);
    if (r == nullptr) std::abort();  // a broken invariant: indexes come from this table
    return *r;
  }

  void release() {
    for (auto& b : blocks_) delete[] b.exchange(nullptr);
    size_.store(0);
  }

 private:
  static constexpr size_t kMaxBlocks = kMaxRecords / 10 + 2;  // steps are at least 10 records
  size_t initial_ = 0;
  size_t step_ = 0;
  std::atomic<size_t> size_{0};
  std::array<std::atomic<Record*>, kMaxBlocks> blocks_{};
};

}  // namespace orva
