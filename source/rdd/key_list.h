// The keys of a bulk load (order creation, rebuild) in one block of memory: no string per
// key while they are collected, sorted and handed to the format.
// Thread-compatible.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "rdd/rec_no.h"

namespace orva::rdd {

// Leaves new elements uninitialised: key slots are written before they are read, and their
// pages are first touched (and zeroed by the kernel) by the threads that fill them.
template <class T>
struct Uninitialised : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  Uninitialised() = default;
  template <class U>
  Uninitialised(const Uninitialised<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

class KeyList {
 public:
  // Three-way compare of two stored keys.
  using Compare = std::function<int(std::string_view, std::string_view)>;

  // width: the order's key length; a longer key widens the slots.
  explicit KeyList(size_t width = 0) : width_(width) {}

  void reserve(size_t n);
  void add(std::string_view key, RecNo recNo);
  size_t size() const { return recNos_.size(); }
  bool empty() const { return recNos_.empty(); }
  std::string_view key(size_t i) const { return {bytes_.data() + i * width_, lengths_[i]}; }
  RecNo recNo(size_t i) const { return recNos_[i]; }

  // Slots for filling out of order (several threads, each its own slots): n slots, each of
  // them then set() or skip()ped, then compact() drops the skipped ones keeping the order.
  void resizeSlots(size_t n);
  // REQUIRES: key.size() <= the width; recNo > 0.
  void set(size_t slot, std::string_view key, RecNo recNo) {
    char* at = bytes_.data() + slot * width_;
    std::memcpy(at, key.data(), key.size());
    if (key.size() < width_) std::memset(at + key.size(), 0, width_ - key.size());
    lengths_[slot] = static_cast<uint16_t>(key.size());
    recNos_[slot] = recNo;
  }
  void skip(size_t slot) { recNos_[slot] = 0; }
  size_t width() const { return width_; }
  void compact();

  // Sorts by compare, equal keys by record number. `bytewise`: compare is memcmp for keys
  // of one length, reversed when `descending`; keys that all have the full width then sort
  // on their bytes without calling compare, on up to `threads` threads for a long list.
  void sort(const Compare& compare, bool bytewise, bool descending, unsigned threads = 1);
  // Whether the keys are in the order sort() gives.
  bool sorted(const Compare& compare) const;
  // Keeps the first of every run of equal keys.
  void unique(const Compare& compare);

 private:
  void widen(size_t width);
  void permute(std::vector<uint32_t>& order);
  void gather(const std::vector<uint32_t>& order, unsigned threads);
  void sortBytes(bool descending, unsigned threads);
  static constexpr size_t kGatherBytes = 256 << 20;
  static constexpr size_t kParallelSortKeys = 50000;

  size_t width_;
  std::vector<char, Uninitialised<char>> bytes_;  // width_ bytes a key, zeros after its length
  std::vector<uint16_t, Uninitialised<uint16_t>> lengths_;
  std::vector<RecNo, Uninitialised<RecNo>> recNos_;
  bool uniform_ = true;  // every key has width_ bytes
};

}  // namespace orva::rdd
