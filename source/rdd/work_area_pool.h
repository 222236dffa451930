// The pool of detached work areas, keyed by alias. A thread requests an area (waiting at most
// a given time while another thread holds it), works on it, and detaches it again; at most one
// thread holds an area at any moment, which serialises all work on its table.
// Waiting is fair within a bound: the waiters queue in the order they asked and a detach wakes
// the first of them. A thread that finds the area free may take it before the woken waiter
// gets to run (a busy table then changes hands without waiting for a thread wake-up), but a
// first waiter passed over for a millisecond is handed the area by the next detach, so each
// waiter's turn comes after at most about a millisecond per waiter ahead of it.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "rdd/work_area.h"

namespace orva::rdd {

class WorkAreaPool {
 public:
  // Adds an area, detached; false (and the area is left with the caller) when the alias is
  // taken.
  bool add(std::unique_ptr<WorkArea>& area);
  // Adds an area held by the calling thread (a table it has just opened); it reaches the
  // other threads with detach(). nullptr when the alias is taken.
  WorkArea* addHeld(std::unique_ptr<WorkArea>& area);
  // The area, now held by the calling thread, or nullptr when the alias is unknown, the area is
  // removed meanwhile, or the threads ahead still hold it after `wait`.
  WorkArea* request(const std::string& alias, std::chrono::milliseconds wait);
  // Gives a held area back; false when the calling thread does not hold it.
  bool detach(WorkArea* area);
  // Takes a held area out of the pool (to close it).
  std::unique_ptr<WorkArea> remove(WorkArea* area);
  size_t size() const;
  // Threads waiting for the area of that alias now.
  size_t waiting(const std::string& alias) const;

 private:
  // One waiting thread; lives on its stack while it is queued.
  struct Waiter {
    std::thread::id thread;
    std::condition_variable wake;
    bool granted = false;  // handed the area (it is held for this thread)
    bool gone = false;     // the area was removed
  };
  struct Entry {
    std::unique_ptr<WorkArea> area;
    bool held = false;
    std::thread::id holder;
    std::deque<Waiter*> queue;  // first come, first served
    bool handOff = false;       // the first waiter was passed over too long: the next detach
                                // hands the area to it
  };
  // Takes the area for the calling thread. REQUIRES: mutex_, the area free.
  static WorkArea* take(Entry& e);
  std::map<std::string, Entry>::iterator findHeld(WorkArea* area);
  // A held area given up: to the first waiter in hand-off mode, else freed with the first
  // waiter woken. REQUIRES: mutex_
  static void release(Entry& e);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> areas_;  // REQUIRES: mutex_
  // Each area's entry, so that a detach after every command finds it without a scan.
  std::unordered_map<const WorkArea*, std::map<std::string, Entry>::iterator> byArea_;  // REQUIRES: mutex_
};

// Holds a requested area for a scope and detaches it at the end.
class AreaLease {
 public:
  AreaLease(WorkAreaPool& pool, const std::string& alias, std::chrono::milliseconds wait)
      : pool_(pool), area_(pool.request(alias, wait)) {}
  ~AreaLease() {
    if (area_) pool_.detach(area_);
  }
  AreaLease(const AreaLease&) = delete;
  AreaLease& operator=(const AreaLease&) = delete;
  WorkArea* get() const { return area_; }
  WorkArea* operator->() const { return area_; }
  explicit operator bool() const { return area_ != nullptr; }

 private:
  WorkAreaPool& pool_;
  WorkArea* area_;
};

}  // namespace orva::rdd
