// The driver work areas of the calling thread: the pool of detached work areas that moves a
// table's one driver work area between connection threads, and the set of work areas the
// calling thread holds now, by alias, with the one that is current.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "rdd/work_area.h"
#include "rdd/work_area_pool.h"

namespace orva {

// The process's pool of detached driver work areas (default mode).
rdd::WorkAreaPool& orva_AreaPool();

struct ThreadWorkAreas {
  std::map<std::string, rdd::WorkArea*, std::less<>> byAlias;
  rdd::WorkArea* current = nullptr;
  // How the command running on this thread holds the tables it requests: beside other
  // readers when it only reads them.
  rdd::Hold hold = rdd::Hold::Exclusive;
};

ThreadWorkAreas& threadWorkAreas();

// Sets the thread's hold for the length of a command.
class CommandHold {
 public:
  explicit CommandHold(rdd::Hold hold) : before_(threadWorkAreas().hold) { threadWorkAreas().hold = hold; }
  ~CommandHold() { threadWorkAreas().hold = before_; }
  CommandHold(const CommandHold&) = delete;
  CommandHold& operator=(const CommandHold&) = delete;

 private:
  rdd::Hold before_;
};

// REQUIRES: used only by its own thread.
ThreadWorkAreas& threadWorkAreas();

// The calling thread's current driver work area, or null.
rdd::WorkArea* hb_rddGetCurrentWorkAreaPointer();

// The work area of that alias in the calling thread's set, or null.
rdd::WorkArea* threadAreaByAlias(const std::string& alias);

}  // namespace orva
