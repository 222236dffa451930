#include "server/registry/record_lock_wait.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "server/registry/area_record.h"

namespace orva {

namespace {

using Key = std::pair<const TableRecord*, rdd::RecNo>;

std::mutex mutex_LockWait;
std::map<Key, std::deque<RecLockWait*>> s_lockQueues;  // REQUIRES: mutex_LockWait

}  // namespace

RecLockWait::RecLockWait(AreaRecord& area, rdd::RecNo recNo, std::function<void()> onGrant)
    : area_(area), recNo_(recNo), onGrant_(std::move(onGrant)) {
  std::lock_guard<std::mutex> lock(mutex_LockWait);
  s_lockQueues[{area.table, recNo}].push_back(this);
  area.table->lockWaiters.fetch_add(1);
}

RecLockWait::~RecLockWait() {
  std::lock_guard<std::mutex> lock(mutex_LockWait);
  leaveQueue();
}

void RecLockWait::leaveQueue() {
  if (!queued_) return;
  queued_ = false;
  auto it = s_lockQueues.find({area_.table, recNo_});
  if (it == s_lockQueues.end()) return;
  auto& queue = it->second;
  queue.erase(std::find(queue.begin(), queue.end(), this));
  if (queue.empty()) s_lockQueues.erase(it);
  area_.table->lockWaiters.fetch_sub(1);
}

bool RecLockWait::wait(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_LockWait);
  wake_.wait_for(lock, wait, [&] { return granted_; });
  // Out of the queue in the same hold: a hand-over cannot come after the answer is known.
  leaveQueue();
  return granted_;
}

bool orva_HandOverRecLock(TableRecord& table, rdd::RecNo recNo) {
  if (table.lockWaiters.load() == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_LockWait);
  auto it = s_lockQueues.find({&table, recNo});
  if (it == s_lockQueues.end()) return false;
  RecLockWait* next = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) s_lockQueues.erase(it);
  table.lockWaiters.fetch_sub(1);
  // The waiter's thread is blocked in wait(); its area's lists change only under the table's
  // lockMutex, which this thread holds.
  next->area_.lockedRecs.add(recNo);
  next->queued_ = false;
  next->granted_ = true;
  if (next->onGrant_) next->onGrant_();
  next->wake_.notify_one();
  return true;
}

}  // namespace orva
