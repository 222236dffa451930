/*
 * Keeps one pool for the whole process and one work-area set per thread, each built on first use;
 * lookups touch only the calling thread's set and so need no lock.
 */
#include "server/registry/work_area_set.h"

namespace orva {

rdd::WorkAreaPool& orva_AreaPool() {
  static rdd::WorkAreaPool pool;
  return pool;
}

ThreadWorkAreas& threadWorkAreas() {
  thread_local ThreadWorkAreas areas;
  return areas;
}

rdd::WorkArea* hb_rddGetCurrentWorkAreaPointer() { return threadWorkAreas().current; }

rdd::WorkArea* threadAreaByAlias(const std::string& alias) {
  auto& set = threadWorkAreas().byAlias;
  auto it = set.find(alias);
  return it == set.end() ? nullptr : it->second;
}

}  // namespace orva
