// Record and file locks of a shared table, in the reference runtime's lock scheme.
#include "rdd/db_error.h"
#include "rdd/dbf_table.h"

namespace orva::rdd {

bool DbfTable::lockRange(const LockRange& r, bool wait) {
  // A read-only descriptor cannot hold write locks; a shared lock still excludes writers.
  return file_.lockRange(r.offset, r.length, !options_.readOnly, wait);
}

void DbfTable::unlockRange(const LockRange& r) { file_.unlockRange(r.offset, r.length); }

void DbfTable::lockHeader(int subCode) {
  if (headerLockDepth_++ > 0) return;
  // Other programs hold the header lock only while they append or bump a counter; a lock
  // that stays taken longer than this is reported instead of blocking the thread.
  LockRange r = lockScheme_.header();
  if (!file_.lockRangeWithin(r.offset, r.length, !options_.readOnly, options_.lockWaitMs)) {
    headerLockDepth_ = 0;
    throw DbError(subCode == kEdbfAppendLocked ? xbase::EG_APPENDLOCK : xbase::EG_LOCK, subCode, "Cannot lock the table header", path_);
  }
}

void DbfTable::unlockHeader() {
  if (--headerLockDepth_ > 0) return;
  unlockRange(lockScheme_.header());
}

bool DbfTable::lockRecord(RecNo recNo, bool keepOthers) {
  if (!options_.shared || fileLocked_) return true;
  if (lockedRecs_.count(recNo) == 0) {
    if (!keepOthers) unlockAll();
    goCold();
    if (!lockRange(lockScheme_.record(recNo), false)) return false;
    lockedRecs_.insert(recNo);
  }
  // Another program may have changed the record before we locked it.
  if (recNo == recNo_ && !hot_) goTo(recNo);
  return true;
}

void DbfTable::unlockRecord(RecNo recNo) {
  if (!options_.shared) return;
  if (lockedRecs_.count(recNo) == 0) return;
  if (recNo == recNo_) goCold();
  unlockRange(lockScheme_.record(recNo));
  lockedRecs_.erase(recNo);
}

bool DbfTable::lockFile() {
  if (!options_.shared) return true;
  if (fileLocked_) return true;
  goCold();
  for (uint32_t n : lockedRecs_) unlockRange(lockScheme_.record(n));
  lockedRecs_.clear();
  if (!lockRange(lockScheme_.file(), false)) return false;
  fileLocked_ = true;
  rereadHeaderCount();
  if (!phantom_) goTo(recNo_);
  return true;
}

void DbfTable::unlockAll() {
  if (!options_.shared) return;
  goCold();
  for (uint32_t n : lockedRecs_) unlockRange(lockScheme_.record(n));
  lockedRecs_.clear();
  if (fileLocked_) unlockRange(lockScheme_.file());
  fileLocked_ = false;
}

bool DbfTable::isLocked(RecNo recNo) const {
  return !options_.shared || fileLocked_ || lockedRecs_.count(recNo) != 0;
}

}  // namespace orva::rdd
