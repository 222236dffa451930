#include "rdd/work_area_pool.h"

#include <algorithm>
#include <thread>

namespace orva::rdd {

bool WorkAreaPool::add(std::unique_ptr<WorkArea>& area) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string alias(area->alias());
  if (areas_.count(alias)) return false;
  areas_[alias].area = std::move(area);
  return true;
}

WorkArea* WorkAreaPool::addHeld(std::unique_ptr<WorkArea>& area) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string alias(area->alias());
  if (areas_.count(alias)) return nullptr;
  Entry& e = areas_[alias];
  e.area = std::move(area);
  e.held = true;
  e.holder = std::this_thread::get_id();
  return e.area.get();
}

WorkArea* WorkAreaPool::request(const std::string& alias, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = areas_.find(alias);
  if (it == areas_.end()) return nullptr;
  Entry& e = it->second;
  // A free area has nobody queued: detach hands it straight to the first waiter.
  if (!e.held) {
    e.held = true;
    e.holder = std::this_thread::get_id();
    return e.area.get();
  }
  // The holder itself would wait for its own detach.
  if (wait <= std::chrono::milliseconds(0) || e.holder == std::this_thread::get_id()) return nullptr;
  Waiter me;
  me.thread = std::this_thread::get_id();
  e.queue.push_back(&me);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  me.wake.wait_until(lock, deadline, [&] { return me.granted || me.gone; });
  if (me.granted) return areas_.find(alias)->second.area.get();
  if (!me.gone) {
    auto& queue = areas_.find(alias)->second.queue;
    queue.erase(std::find(queue.begin(), queue.end(), &me));
  }
  return nullptr;
}

std::map<std::string, WorkAreaPool::Entry>::iterator WorkAreaPool::findHeld(WorkArea* area) {
  for (auto it = areas_.begin(); it != areas_.end(); ++it) {
    const Entry& e = it->second;
    if (e.area.get() == area && e.held && e.holder == std::this_thread::get_id()) return it;
  }
  return areas_.end();
}

bool WorkAreaPool::detach(WorkArea* area) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = findHeld(area);
  if (it == areas_.end()) return false;
  Entry& e = it->second;
  if (e.queue.empty()) {
    e.held = false;
    return true;
  }
  Waiter* next = e.queue.front();
  e.queue.pop_front();
  e.holder = next->thread;
  next->granted = true;
  next->wake.notify_one();
  return true;
}

std::unique_ptr<WorkArea> WorkAreaPool::remove(WorkArea* area) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = findHeld(area);
  if (it == areas_.end()) return nullptr;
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
