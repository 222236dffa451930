// Internal: frees the reference cycles module code builds. A codeblock keeps the cells of the
// locals it captures, and a cell can hold the block itself (LOCAL b := {|| b}) or an array or a
// hash that holds it; an array can hold itself (AAdd(a, a)) or another that holds it: reference
// counts alone never free those.
//
// The machine tracks the objects where a cycle can close: every cell a block captures, and
// every array, hash or block that gets a container stored into it (element assignment, a
// library call given two containers, an object's field). collect() finds, among the objects
// reachable from the tracked ones, those that no reference from outside that graph keeps alive
// (trial deletion: each object's count minus the references the graph itself holds), empties
// them, and lets them go. The machine collects when its outermost call ends and, at safe
// points, when the tracked objects pass a threshold that grows with those still in use.
//
// Objects another thread can reach are kept: they are reachable only through a reference from
// outside the graph (a static, a public variable), which the counts include.
//
// Thread-safety: one collector per Machine, used by its thread only.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

#include "xbase/value.h"

namespace orva::vm {

class CycleCollector {
 public:
  // Tracks the cell, array, hash or block `v` holds (anything else is ignored).
  void track(const xbase::Value& v);
  static bool isContainer(const xbase::Value& v) noexcept { return v.isArray() || v.isHash() || v.isBlock(); }
  bool due() const noexcept { return objects_.size() >= threshold_; }
  // Frees the unreachable cycles; returns the number of objects emptied.
  size_t collect();
  size_t tracked() const noexcept { return objects_.size(); }

  CycleCollector() = default;
  ~CycleCollector() { collect(); }
  CycleCollector(const CycleCollector&) = delete;
  CycleCollector& operator=(const CycleCollector&) = delete;

 private:
  static constexpr size_t kMinThreshold = 1024;
  std::vector<xbase::Value> objects_;  // the tracked objects
  std::unordered_set<const xbase::RefObject*> members_;
  size_t threshold_ = kMinThreshold;
};

}  // namespace orva::vm
