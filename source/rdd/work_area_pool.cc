#include "rdd/work_area_pool.h"

#include <algorithm>
#include <optional>

namespace orva::rdd {

namespace {

// How long the first waiter may be passed over by threads that find the table free before
// the table goes strictly in queue order.
constexpr std::chrono::milliseconds kPassedOver{1};

}  // namespace

bool WorkAreaPool::add(std::unique_ptr<WorkArea>& area) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string alias(area->alias());
  if (areas_.count(alias)) return false;
  auto it = areas_.emplace(alias, Entry{}).first;
  it->second.readersGeneration = area->structureGeneration();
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
  e.readersGeneration = area->structureGeneration();
  e.area = std::move(area);
  take(e, Hold::Exclusive, std::this_thread::get_id());
  return e.area.get();
}

bool WorkAreaPool::canReadBeside(const Entry& e) { return e.clean && e.area->canHaveReaders(); }

bool WorkAreaPool::admits(const Entry& e, Hold hold) {
  return !e.held && (hold == Hold::Shared || e.shared == 0);
}

bool WorkAreaPool::holdsShared(const Entry& e, std::thread::id thread) {
  return std::any_of(e.readers.begin(), e.readers.end(),
                     [&](const Reader& r) { return r.busy && r.holder == thread; });
}

void WorkAreaPool::take(Entry& e, Hold hold, std::thread::id thread) {
  if (hold == Hold::Shared) {
    ++e.shared;
    return;
  }
  e.held = true;
  e.holder = thread;
}

WorkArea* WorkAreaPool::areaFor(std::unique_lock<std::mutex>& lock, Iter it, Hold hold) {
  Entry& e = it->second;
  if (hold == Hold::Exclusive) return e.area.get();
  const std::thread::id me = std::this_thread::get_id();
  for (Reader& r : e.readers) {
    if (!r.busy) {
      r.busy = true;
      r.holder = me;
      return r.area.get();
    }
  }
  // The entry stays while this hold is counted (remove needs the table alone), and the
  // primary does not change while anyone reads beside it.
  WorkArea* primary = e.area.get();
  lock.unlock();
  std::unique_ptr<WorkArea> made;
  try {
    made = primary->newReader();
  } catch (...) {
    lock.lock();
    --e.shared;
    release(e);
    throw;
  }
  lock.lock();
  WorkArea* reader = made.get();
  e.readers.push_back(Reader{std::move(made), true, me});
  byArea_[reader] = it;
  return reader;
}

WorkArea* WorkAreaPool::request(const std::string& alias, std::chrono::milliseconds wait, Hold hold) {
  using std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = areas_.find(alias);
  if (it == areas_.end()) return nullptr;
  Entry& e = it->second;
  if (hold == Hold::Shared && !canReadBeside(e)) hold = Hold::Exclusive;
  const std::thread::id me = std::this_thread::get_id();
  // The holder itself would wait for its own detach.
  if ((e.held && e.holder == me) || holdsShared(e, me)) return nullptr;
  WorkArea* got = nullptr;
  if (!e.handOff && admits(e, hold)) {
    take(e, hold, me);
    got = areaFor(lock, it, hold);
  } else {
    if (wait <= std::chrono::milliseconds(0)) return nullptr;
    Waiter w;
    w.thread = me;
    w.hold = hold;
    e.queue.push_back(&w);
    std::optional<steady_clock::time_point> firstInLine;
    // An entry stays in the map while it has waiters (remove wakes them first).
    const bool woken = w.wake.wait_until(lock, steady_clock::now() + wait, [&] {
      if (w.granted || w.gone) return true;
      if (e.queue.front() != &w) return false;
      if (admits(e, hold)) return true;
      // First in line, and other threads have taken the table before this one could run.
      if (!firstInLine) firstInLine = steady_clock::now();
      else if (steady_clock::now() - *firstInLine > kPassedOver) e.handOff = true;
      return false;
    });
    if (w.gone) return nullptr;
    if (!w.granted) {
      const bool first = e.queue.front() == &w;
      if (!woken) {
        e.queue.erase(std::find(e.queue.begin(), e.queue.end(), &w));
        // The turn claimed was this thread's; the next first waiter starts its own.
        if (first) e.handOff = false;
        // The table may be free for the one now first in line.
        if (first && !e.queue.empty()) e.queue.front()->wake.notify_one();
        return nullptr;
      }
      // First in line and the table is free for this hold.
      e.queue.pop_front();
      e.handOff = false;
      take(e, hold, me);
      // Readers behind this one may come in with it.
      if (!e.queue.empty() && admits(e, e.queue.front()->hold)) e.queue.front()->wake.notify_one();
    }
    got = areaFor(lock, it, hold);
  }
  if (hold == Hold::Shared) {
    // A reader made before sees the table as the last writer left it.
    lock.unlock();
    try {
      got->refresh();
    } catch (...) {
      detach(got);
      throw;
    }
  }
  return got;
}

void WorkAreaPool::release(Entry& e) {
  if (e.queue.empty()) {
    if (!e.held && e.shared == 0) e.handOff = false;
    return;
  }
  Waiter* next = e.queue.front();
  if (!e.handOff) {
    next->wake.notify_one();
    return;
  }
  // The first waiter's turn, once the holds before it are over; readers first in line behind
  // it come in with it. Then threads that find the table free may take it again.
  while (next != nullptr && admits(e, next->hold)) {
    e.handOff = false;
    e.queue.pop_front();
    take(e, next->hold, next->thread);
    next->granted = true;
    next->wake.notify_one();
    next = (next->hold == Hold::Shared && !e.queue.empty() && e.queue.front()->hold == Hold::Shared)
               ? e.queue.front()
               : nullptr;
  }
}

void WorkAreaPool::dropStaleReaders(Entry& e) {
  const uint64_t now = e.area->structureGeneration();
  if (now == e.readersGeneration) return;
  for (const Reader& r : e.readers) byArea_.erase(r.area.get());
  e.readers.clear();
  e.readersGeneration = now;
}

WorkAreaPool::Iter WorkAreaPool::findHeld(WorkArea* area) {
  auto found = byArea_.find(area);
  if (found == byArea_.end()) return areas_.end();
  const Entry& e = found->second->second;
  const std::thread::id me = std::this_thread::get_id();
  if (area == e.area.get()) return e.held && e.holder == me ? found->second : areas_.end();
  for (const Reader& r : e.readers)
    if (r.area.get() == area) return r.busy && r.holder == me ? found->second : areas_.end();
  return areas_.end();
}

bool WorkAreaPool::detach(WorkArea* area) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = findHeld(area);
  if (it == areas_.end()) return false;
  Entry& e = it->second;
  if (area == e.area.get()) {
    e.held = false;
    e.clean = !area->hasPendingChanges();
    dropStaleReaders(e);
  } else {
    for (Reader& r : e.readers)
      if (r.area.get() == area) r.busy = false;
    --e.shared;
  }
  release(e);
  return true;
}

std::unique_ptr<WorkArea> WorkAreaPool::remove(WorkArea* area) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = findHeld(area);
  if (it == areas_.end() || area != it->second.area.get()) return nullptr;
  Entry& e = it->second;
  for (const Reader& r : e.readers) byArea_.erase(r.area.get());
  e.readers.clear();
  byArea_.erase(area);
  std::unique_ptr<WorkArea> out = std::move(e.area);
  for (Waiter* w : e.queue) {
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

size_t WorkAreaPool::readers(const std::string& alias) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = areas_.find(alias);
  return it == areas_.end() ? 0 : it->second.shared;
}

}  // namespace orva::rdd
