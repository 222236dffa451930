// Waiting for a record lock that another connection holds (LOCK_WAIT): the waiter queues on
// the record and the holder's unlock hands the lock straight to the first in the queue, so
// the waiters get it in the order they asked and none of them has to poll the table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>

#include "rdd/rec_no.h"

namespace orva {

struct AreaRecord;
struct TableRecord;

// One wait of an area for a record, queued from construction to destruction.
// REQUIRES: constructed under the table's lockMutex, in the decision that found the record
// locked.
class RecLockWait {
 public:
  // `onGrant` runs in the hand-over as it grants the lock, before this thread wakes: e.g. the
  // reply, so that the client goes on meanwhile.
  RecLockWait(AreaRecord& area, rdd::RecNo recNo, std::function<void()> onGrant = {});
  ~RecLockWait();
  RecLockWait(const RecLockWait&) = delete;
  RecLockWait& operator=(const RecLockWait&) = delete;

  // Blocks until the lock is handed over (true: the area now holds it in the lock lists) or
  // `wait` has passed, and leaves the queue. Called without holding the table, so that the
  // holder can unlock.
  bool wait(std::chrono::milliseconds wait);

 private:
  friend bool orva_HandOverRecLock(TableRecord& table, rdd::RecNo recNo);
  void leaveQueue();  // REQUIRES: the queues' mutex
  AreaRecord& area_;
  rdd::RecNo recNo_;
  bool granted_ = false;  // REQUIRES: the queues' mutex
  bool queued_ = true;    // REQUIRES: the queues' mutex
  std::condition_variable wake_;
  std::function<void()> onGrant_;
};

// Gives the lock of recNo, which its holder is releasing, to the first area waiting for it:
// true when one took it (the record then stays locked in the table's list and the driver).
// REQUIRES: the table's lockMutex.
bool orva_HandOverRecLock(TableRecord& table, rdd::RecNo recNo);

}  // namespace orva
