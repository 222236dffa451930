// A set of record numbers as a bitmap: the records an order's key range holds, which a filter
// uses to step over every record that cannot pass it. Records beyond the set's size (appended
// after it was made) count as members, so the set stays a superset of what it stood for.
// Thread-compatible; shared read-only once made.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace orva::rdd {

class RecordSet {
 public:
  // Records 1..size.
  explicit RecordSet(uint32_t size) : size_(size), bits_((static_cast<size_t>(size) + 64) / 64, 0) {}

  uint32_t size() const { return size_; }
  void add(uint32_t recNo) {
    if (recNo >= 1 && recNo <= size_) bits_[recNo / 64] |= uint64_t{1} << (recNo % 64);
  }
  bool has(uint32_t recNo) const {
    return recNo > size_ || (recNo >= 1 && (bits_[recNo / 64] >> (recNo % 64) & 1) != 0);
  }
  // Keeps only the records both sets hold (both of the same size).
  void intersect(const RecordSet& other) {
    for (size_t i = 0; i < bits_.size() && i < other.bits_.size(); ++i) bits_[i] &= other.bits_[i];
  }
  // The first member in from..last, 0 when none.
  uint32_t next(uint32_t from, uint32_t last) const {
    if (from == 0) from = 1;
    if (from > last) return 0;
    if (from > size_) return from;
    size_t word = from / 64;
    uint64_t w = bits_[word] & (~uint64_t{0} << (from % 64));
    while (true) {
      if (w != 0) {
        const uint64_t r = word * 64 + static_cast<uint64_t>(std::countr_zero(w));
        return r <= last ? static_cast<uint32_t>(r) : 0;
      }
      if (++word >= bits_.size()) return size_ < last ? size_ + 1 : 0;
      w = bits_[word];
    }
  }
  // The last member in 1..from, 0 when none.
  uint32_t prev(uint32_t from) const {
    if (from > size_) return from;
    size_t word = from / 64;
    uint64_t w = bits_[word] & (~uint64_t{0} >> (63 - from % 64));
    while (true) {
      if (w != 0) {
        const uint32_t r = static_cast<uint32_t>(word * 64 + 63 - static_cast<uint64_t>(std::countl_zero(w)));
        return r >= 1 ? r : 0;
      }
      if (word == 0) return 0;
      w = bits_[--word];
    }
  }

 private:
  uint32_t size_;
  std::vector<uint64_t> bits_;
};

}  // namespace orva::rdd
