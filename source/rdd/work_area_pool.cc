#include "rdd/work_area_pool.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace orva::rdd {

bool WorkAreaPool::add(std::unique_ptr<WorkArea>& area) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string alias(area->alias());
  if (areas_.count(alias)) return false;
  auto it = areas_.emplace(alias, Entry{}).first;
  it->second.area = std::move(area);
  byArea_[it->second.area.get()] = it;
  return true;
}

WorkArea* WorkAreaPool::addHeld(std::unique_ptr<WorkArea>& area) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string alias(area->alias());
  if (areas_.count(alias)) return nullptr;
  auto it = areas_.emplace(alias, Entry{}).first;
  byArea_[area.get()] = it;
  Entry& e = it->second;
  e.area = std::move(area);
  e.held = true;
  e.holder = std::this_thread::get_id();
  return e.area.get();
}

namespace {

// How long the first waiter may be passed over by threads that find the area free before
// the area goes strictly in queue order.
constexpr std::chrono::milliseconds kPassedOver{1};

}  // namespace

WorkArea* WorkAreaPool::take(Entry& e) {
  e.held = true;
  e.holder = std::this_thread::get_id();
  return e.area.get();
}

WorkArea* WorkAreaPool::request(const std::string& alias, std::chrono::milliseconds wait) {
  using std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = areas_.find(alias);
  if (it == areas_.end()) return nullptr;
  Entry& e = it->second;
  if (!e.held) return take(e);
  // The holder itself would wait for its own detach.
  if (wait <= std::chrono::milliseconds(0) || e.holder == std::this_thread::get_id()) return nullptr;
  Waiter me;
  me.thread = std::this_thread::get_id();
  e.queue.push_back(&me);
  std::optional<steady_clock::time_point> firstInLine;
  // An entry stays in the map while it has waiters (remove wakes them first).
  const bool woken = me.wake.wait_until(lock, steady_clock::now() + wait, [&] {
    if (me.granted || me.gone) return true;
    Entry& now = areas_.find(alias)->second;
    if (now.queue.front() != &me) return false;
    if (!now.held) return true;
    // First in line, and other threads have taken the area before this one could run.
    if (!firstInLine) firstInLine = steady_clock::now();
    else if (steady_clock::now() - *firstInLine > kPassedOver) now.handOff = true;
    return false;
  });
  if (me.gone) return nullptr;
  Entry& now = areas_.find(alias)->second;
  if (me.granted) return now.area.get();
  const bool first = now.queue.front() == &me;
  if (!woken) {
    now.queue.erase(std::find(now.queue.begin(), now.queue.end(), &me));
    // The turn claimed was this thread's; the next first waiter starts its own.
    if (first) now.handOff = false;
    // Free with this thread first in line: the next one may take it now.
    if (first && !now.held && !now.queue.empty()) now.queue.front()->wake.notify_one();
    return nullptr;
  }
  // First in line and the area is free.
  now.queue.pop_front();
  return take(now);
}

void WorkAreaPool::release(Entry& e) {
  if (e.queue.empty()) {
    e.held = false;
    e.handOff = false;
    return;
  }
  Waiter* next = e.queue.front();
  if (e.handOff) {
    // The first waiter's turn, once; then threads that find the area free may take it again.
    e.handOff = false;
    e.queue.pop_front();
    e.holder = next->thread;
    next->granted = true;
  } else {
    e.held = false;
  }
  next->wake.notify_one();
}

std::map<std::string, WorkAreaPool::Entry>::iterator WorkAreaPool::findHeld(WorkArea* area) {
  auto found = byArea_.find(area);
  if (found == byArea_.end()) return areas_.end();
  const Entry& e = found->second->second;
  return e.held && e.holder == std::this_thread::get_id() ? found->second : areas_.end();
}

bool WorkAreaPool::detach(WorkArea* area) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = findHeld(area);
  if (it == areas_.end()) return false;
  release(it->second);
  return true;
}

std::unique_ptr<WorkArea> WorkAreaPool::remove(WorkArea* area) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = findHeld(area);
  if (it == areas_.end()) return nullptr;
  byArea_.erase(area);
  std::unique_ptr<WorkArea> out = std::move(it->second.area);
  for (Waiter* w : it->second.queue) {
    w->gone = true;
    w->wake.notify_one();
  }
  areas_.erase(it);
  return out;
}

size_t WorkAreaPool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return areas_.size();
}

size_t WorkAreaPool::waiting(const std::string& alias) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = areas_.find(alias);
  return it == areas_.end() ? 0 : it->second.queue.size();
}

}  // namespace orva::rdd
