#include "rdd/work_area_pool.h"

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
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto it = areas_.find(alias);
    if (it == areas_.end()) return nullptr;
    Entry& e = it->second;
    if (!e.held) {
      e.held = true;
      e.holder = std::this_thread::get_id();
      return e.area.get();
    }
    if (released_.wait_until(lock, deadline) == std::cv_status::timeout) {
      auto again = areas_.find(alias);
      if (again == areas_.end() || again->second.held) return nullptr;
    }
  }
}

WorkAreaPool::Entry* WorkAreaPool::findHeld(WorkArea* area) {
  for (auto& [alias, e] : areas_)
    if (e.area.get() == area && e.held && e.holder == std::this_thread::get_id()) return &e;
  return nullptr;
}

bool WorkAreaPool::detach(WorkArea* area) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = findHeld(area);
    if (e == nullptr) return false;
    e->held = false;
  }
  released_.notify_all();
  return true;
}

std::unique_ptr<WorkArea> WorkAreaPool::remove(WorkArea* area) {
  std::unique_ptr<WorkArea> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = areas_.begin(); it != areas_.end(); ++it) {
      Entry& e = it->second;
      if (e.area.get() == area && e.held && e.holder == std::this_thread::get_id()) {
        out = std::move(e.area);
        areas_.erase(it);
        break;
      }
    }
  }
  released_.notify_all();
  return out;
}

size_t WorkAreaPool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return areas_.size();
}

}  // namespace orva::rdd
