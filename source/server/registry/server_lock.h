// The server lock: one connection may hold it, and while it does no other connection may lock
// records or tables, append, or create tables and indexes.
#pragma once

#include <atomic>

namespace orva {

struct UserRecord;

extern std::atomic<bool> bLockLock;  // the server lock is held
extern std::atomic<int> iUserLock;   // index of the connection that holds it

// With a connection: it becomes the holder and the lock is set to `on`. Returns the lock.
bool orva_ServerLock(UserRecord* user, bool on);
// Another connection holds the server lock.
bool orva_IsServerLock(const UserRecord& user);
// Some open table has a table lock or locked records.
bool orva_IsLocked();
// Waits up to `seconds` while tables are locked; gives the server lock up when they stay
// locked, otherwise (with OPTIMIZE) flushes every table with hard commit.
void orva_TryLock(int seconds);
// Flushes every open table.
void orva_FlushAll();
void hb_setHardCommit(bool on);

}  // namespace orva
