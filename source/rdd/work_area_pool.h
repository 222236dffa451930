// The pool of detached work areas, keyed by alias. A thread requests a table's area (waiting
// at most a given time while others hold it), works on it, and detaches it again.
//
// Two kinds of hold: an exclusive hold gets the table's own (primary) work area and has the
// table alone, for every command that changes it; a shared hold gets a reader over the same
// open table (WorkArea::newReader), with its own position, order focus, scopes and filter, and
// runs beside the other shared holds. A table that cannot have readers (shared with other
// programs) serves every shared request as an exclusive one. Readers are kept for reuse and
// made again after a change of the table's structure (structureGeneration).
//
// Waiting is fair within a bound: the waiters queue in the order they asked and a detach wakes
// the first of them. A thread that finds the table free for its kind of hold may take it
// before the woken waiter gets to run (a busy table then changes hands without waiting for a
// thread wake-up), but a first waiter passed over for a millisecond is handed the table by the
// next detach that frees it, and no one passes it meanwhile, so each waiter's turn comes after
// at most about a millisecond per waiter ahead of it. Shared requests first in line are let in
// together.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rdd/work_area.h"

namespace orva::rdd {

enum class Hold { Exclusive, Shared };

class WorkAreaPool {
 public:
  // Adds an area, detached; false (and the area is left with the caller) when the alias is
  // taken.
  bool add(std::unique_ptr<WorkArea>& area);
  // Adds an area held exclusively by the calling thread (a table it has just opened); it
  // reaches the other threads with detach(). nullptr when the alias is taken.
  WorkArea* addHeld(std::unique_ptr<WorkArea>& area);
  // The table's primary area (Exclusive) or a reader (Shared), now held by the calling thread;
  // nullptr when the alias is unknown, the area is removed meanwhile, the calling thread holds
  // the table already, or the threads ahead still hold it after `wait`.
  WorkArea* request(const std::string& alias, std::chrono::milliseconds wait, Hold hold = Hold::Exclusive);
  // Gives a held area back; false when the calling thread does not hold it.
  bool detach(WorkArea* area);
  // Takes an exclusively held primary area out of the pool (to close it); its readers go.
  std::unique_ptr<WorkArea> remove(WorkArea* area);
  size_t size() const;
  // Threads waiting for the table of that alias now.
  size_t waiting(const std::string& alias) const;
  // Shared holds of that table now.
  size_t readers(const std::string& alias) const;

 private:
  // One waiting thread; lives on its stack while it is queued.
  struct Waiter {
    std::thread::id thread;
    Hold hold = Hold::Exclusive;
    std::condition_variable wake;
    bool granted = false;  // handed the table (the hold is counted for this thread)
    bool gone = false;     // the area was removed
  };
  struct Reader {
    std::unique_ptr<WorkArea> area;
    bool busy = false;
    std::thread::id holder;
  };
  struct Entry {
    std::unique_ptr<WorkArea> area;  // the primary
    bool held = false;               // exclusively
    std::thread::id holder;
    size_t shared = 0;               // shared holds, readers busy or being made
    std::vector<Reader> readers;
    uint64_t readersGeneration = 0;  // the primary's structure when the readers were made
    // The last exclusive hold left nothing unwritten: readers never write back a change (a
    // failed write-through leaves the table to exclusive holds until one writes it out).
    bool clean = true;
    std::deque<Waiter*> queue;       // first come, first served
    bool handOff = false;            // the first waiter was passed over too long: no one else
                                     // takes the table until it had its turn
  };
  using Iter = std::map<std::string, Entry>::iterator;

  static bool canReadBeside(const Entry& e);
  static bool admits(const Entry& e, Hold hold);
  static bool holdsShared(const Entry& e, std::thread::id thread);
  // Counts a hold for the calling thread. REQUIRES: mutex_, admits(e, hold).
  static void take(Entry& e, Hold hold, std::thread::id thread);
  // The area for a counted hold: the primary, or an idle reader (made when there is none,
  // outside the mutex). REQUIRES: lock holds mutex_.
  WorkArea* areaFor(std::unique_lock<std::mutex>& lock, Iter it, Hold hold);
  Iter findHeld(WorkArea* area);
  // A hold given up: the table goes to the first waiter in hand-off mode, or the first waiter
  // is woken to take it. REQUIRES: mutex_
  static void release(Entry& e);
  // After an exclusive hold: readers made before a change of structure are dropped.
  // REQUIRES: mutex_, no shared holds.
  void dropStaleReaders(Entry& e);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> areas_;  // REQUIRES: mutex_
  // The entry of each primary and reader, so that a detach after every command finds it
  // without a scan.
  std::unordered_map<const WorkArea*, Iter> byArea_;  // REQUIRES: mutex_
};

// Holds a requested area for a scope and detaches it at the end.
class AreaLease {
 public:
  AreaLease(WorkAreaPool& pool, const std::string& alias, std::chrono::milliseconds wait,
            Hold hold = Hold::Exclusive)
      : pool_(pool), area_(pool.request(alias, wait, hold)) {}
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
