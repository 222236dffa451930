// Internal: frees the reference cycles module code builds through captured locals. A codeblock
// keeps the cells of the locals it captures, and a cell can hold the block itself (LOCAL b :=
// {|| b}) or an array or hash that holds it: reference counts alone never free that.
//
// Every cell a block captures is tracked. collect() finds, among the objects reachable from the
// tracked cells (cells, blocks, arrays, hashes), those that no reference from outside that
// graph keeps alive (trial deletion: each object's count minus the references the graph itself
// holds), empties them, and lets them go. The machine collects when its outermost call ends and
// when the tracked cells pass a threshold that grows with the cells still in use.
//
// Objects another thread can reach are kept: they are reachable only through a reference from
// outside the graph (a static, a public variable), which the counts include.
//
// Thread-safety: one collector per Machine, used by its thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "xbase/value.h"

namespace orva::vm {

class CycleCollector {
 public:
  // `cell` is a reference cell (VarRef::cell) a block has captured.
  void track(const xbase::Value& cell);
  bool due() const noexcept { return cells_.size() >= threshold_; }
  // Frees the unreachable cycles; returns the number of objects emptied.
  size_t collect();
  size_t tracked() const noexcept { return cells_.size(); }

  CycleCollector() = default;
  ~CycleCollector() { collect(); }
  CycleCollector(const CycleCollector&) = delete;
  CycleCollector& operator=(const CycleCollector&) = delete;

 private:
  static constexpr size_t kMinThreshold = 1024;
  std::vector<xbase::Value> cells_;
  size_t threshold_ = kMinThreshold;
};

}  // namespace orva::vm
