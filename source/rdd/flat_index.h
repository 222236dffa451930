// A map of 64-bit keys to 32-bit values in one array (open addressing, linear probing): the
// block lookups of the journal run on every write of every unit, where a node-based map's
// allocations and cache misses show. The key ~0 is reserved. Thread-compatible.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orva::rdd {

class FlatIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t find(uint64_t key) const {
    if (keys_.empty()) return kNone;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] == kEmpty) return kNone;
    }
  }
  // Sets the key's value; answers false when the key was there already (its value is kept).
  bool insert(uint64_t key, uint32_t value) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    size_t i = home(key);
    for (; keys_[i] != kEmpty; i = (i + 1) & mask_)
      if (keys_[i] == key) return false;
    keys_[i] = key;
    values_[i] = value;
    ++count_;
    return true;
  }
  void erase(uint64_t key) {
    if (keys_.empty()) return;
    size_t i = home(key);
    for (; keys_[i] != key; i = (i + 1) & mask_)
      if (keys_[i] == kEmpty) return;
    // Later entries of the run move back into the hole, so that no probe stops early.
    for (size_t j = (i + 1) & mask_; keys_[j] != kEmpty; j = (j + 1) & mask_) {
      const size_t h = home(keys_[j]);
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        keys_[i] = keys_[j];
        values_[i] = values_[j];
        i = j;
      }
    }
    keys_[i] = kEmpty;
    --count_;
  }
  template <class F>
  void forEach(F&& f) const {
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) f(keys_[i], values_[i]);
  }
  size_t size() const { return count_; }
  // Keeps the memory: a unit's set of saved blocks is cleared after every unit.
  // A large table (a pack's) is given back.
  void clear() {
    if (count_ == 0) return;
    if (keys_.size() > 4096) {
      keys_.clear();
      values_.clear();
      mask_ = 0;
    } else {
      std::fill(keys_.begin(), keys_.end(), kEmpty);
    }
    count_ = 0;
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }
  void grow() {
    std::vector<uint64_t> keys(std::max<size_t>(64, keys_.size() * 2), kEmpty);
    std::vector<uint32_t> values(keys.size());
    keys.swap(keys_);
    values.swap(values_);
    mask_ = keys_.size() - 1;
    count_ = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kEmpty) insert(keys[i], values[i]);
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> values_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace orva::rdd
