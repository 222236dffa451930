// The keys of a bulk load (order creation, rebuild) in one block of memory: no string per
// key while they are collected, sorted and handed to the format.
// Thread-compatible.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "rdd/rec_no.h"

namespace orva::rdd {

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

  // Sorts by compare, equal keys by record number. `bytewise`: compare is memcmp for keys
  // of one length, reversed when `descending`; keys that all have the full width then sort
  // on their bytes without calling compare.
  void sort(const Compare& compare, bool bytewise, bool descending);
  // Whether the keys are in the order sort() gives.
  bool sorted(const Compare& compare) const;
  // Keeps the first of every run of equal keys.
  void unique(const Compare& compare);

 private:
  void widen(size_t width);
  void permute(std::vector<uint32_t>& order);
  void sortBytes(bool descending);

  size_t width_;
  std::vector<char> bytes_;  // width_ bytes a key, zeros after its length
  std::vector<uint16_t> lengths_;
  std::vector<RecNo> recNos_;
  bool uniform_ = true;  // every key has width_ bytes
};

}  // namespace orva::rdd
