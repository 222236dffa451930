/*
 * Finds containers and cells that keep only each other alive, and breaks them up. track() holds
 * one counted reference to each object; collect() drops those nobody else holds, walks what the
 * rest reach, subtracts the references found inside that graph from each use count, and spreads
 * liveness from objects with a remainder. What stays unmarked is emptied first and released last.
 */
#include "vm/cycle_collector.h"

#include <algorithm>
#include <unordered_map>

#include "vm/items.h"

namespace orva::vm {

using xbase::Value;

namespace {

const xbase::RefObject* objectOf(const Value& v) noexcept {
  if (v.isArray()) return v.arrayData();
  if (v.isHash()) return v.hashData();
  if (v.isBlock()) return v.blockData();
  return nullptr;
}

// Calls f(value) for every value the object holds a reference through.
template <class F>
void forEachChild(const xbase::RefObject* o, F&& f) {
  // Each counted reference must be reported exactly once: one missed makes its target look held
  // from outside and keeps it, one too many could make a live object look like garbage.
  if (const auto* a = dynamic_cast<const xbase::ArrayData*>(o)) {
    for (const Value& v : a->items) f(v);
  } else if (const auto* h = dynamic_cast<const xbase::HashData*>(o)) {
    for (const auto& kv : h->pairs()) f(kv.second);
    f(h->defaultValue);
  } else if (const auto* r = dynamic_cast<const VarRef*>(o)) {
    if (r->kind() == VarRef::Kind::Cell) f(r->target());
    f(r->collection);
  } else if (const auto* b = dynamic_cast<const VmBlock*>(o)) {
    for (size_t i = 0; i < b->captureCount(); ++i) f(b->capture(int(i)));
  }
}

// Moves every reference the object holds into `out`, so that nothing is freed while the
// garbage is still being walked.
void empty(const xbase::RefObject* o, std::vector<Value>& out) {
  if (auto* a = const_cast<xbase::ArrayData*>(dynamic_cast<const xbase::ArrayData*>(o))) {
    for (Value& v : a->items) out.push_back(std::move(v));
    a->items.clear();
  } else if (auto* h = const_cast<xbase::HashData*>(dynamic_cast<const xbase::HashData*>(o))) {
    // Copied, as the pairs are walked as const; clear() then drops the hash's own references.
    for (const auto& kv : h->pairs()) out.push_back(kv.second);
    out.push_back(std::move(h->defaultValue));
    h->defaultValue = Value();
    h->clear();
  } else if (const auto* r = dynamic_cast<const VarRef*>(o)) {
    if (r->kind() == VarRef::Kind::Cell) out.push_back(std::move(r->target()));
    out.push_back(std::move(const_cast<VarRef*>(r)->collection));
  } else if (const auto* b = dynamic_cast<const VmBlock*>(o)) {
    b->releaseCaptures(out);
  }
}

}  // namespace

void CycleCollector::track(const Value& v) {
  const xbase::RefObject* o = objectOf(v);
  if (!o || !members_.insert(o).second) return;
  objects_.push_back(v);
}

size_t CycleCollector::collect() {
  if (objects_.empty()) return 0;
  // An object only this list holds is in no cycle: it goes at once, with what it holds.
  {
    std::vector<Value> held;
    for (Value& c : objects_) {
      if (objectOf(c)->useCount() > 1) held.push_back(std::move(c));
      else members_.erase(objectOf(c));
    }
    objects_ = std::move(held);
  }
  if (objects_.empty()) {
    threshold_ = kMinThreshold;
    return 0;
  }
  struct Node {
    int64_t external;  // references from outside the graph (after trial deletion)
    bool live = false;
  };
  std::unordered_map<const xbase::RefObject*, Node> graph;
  std::vector<const xbase::RefObject*> order, work;
  for (const Value& c : objects_) work.push_back(objectOf(c));
  while (!work.empty()) {
    const xbase::RefObject* o = work.back();
    work.pop_back();
    if (!graph.emplace(o, Node{int64_t(o->useCount())}).second) continue;
    order.push_back(o);
    forEachChild(o, [&](const Value& v) {
      if (const xbase::RefObject* k = objectOf(v)) work.push_back(k);
    });
  }
  // An array that holds itself has count 2 here, from its element and this list: 2 - 1 - 1 leaves
  // 0, garbage. A variable holding it too makes 3, which leaves 1, so it is live.
  for (const Value& c : objects_) --graph[objectOf(c)].external;  // our own reference
  for (const xbase::RefObject* o : order)
    forEachChild(o, [&](const Value& v) {
      if (const xbase::RefObject* k = objectOf(v)) --graph[k].external;
    });
  for (const xbase::RefObject* o : order)
    if (graph[o].external > 0) work.push_back(o);
  while (!work.empty()) {
    const xbase::RefObject* o = work.back();
    work.pop_back();
    Node& n = graph[o];
    if (n.live) continue;
    n.live = true;
    forEachChild(o, [&](const Value& v) {
      if (const xbase::RefObject* k = objectOf(v)) work.push_back(k);
    });
  }
  // Holds the emptied references until the walk is over; releasing them earlier could destroy an
  // object that order or graph still points to.
  std::vector<Value> doomed;
  size_t emptied = 0;
  for (const xbase::RefObject* o : order)
    if (!graph[o].live) {
      empty(o, doomed);
      ++emptied;
    }
  std::vector<Value> kept;
  for (Value& c : objects_) {
    if (graph[objectOf(c)].live && objectOf(c)->useCount() > 1) {
      kept.push_back(std::move(c));
    } else {
      members_.erase(objectOf(c));
      doomed.push_back(std::move(c));
    }
  }
  objects_ = std::move(kept);
  // With 3000 objects kept the next collection is due at 6000, so long-lived objects are not
  // rewalked constantly; below 512 the minimum applies.
  threshold_ = std::max(kMinThreshold, 2 * objects_.size());
  doomed.clear();  // frees the cycles
  return emptied;
}

}  // namespace orva::vm
