// The connection table: one UserRecord per connected client; records never move.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "server/registry/stable_table.h"
#include "server/registry/user_record.h"

namespace orva {

// Guards opening, creating, closing and listing of tables, work areas and connection records.
extern std::mutex mutex_Open;

// Takes mutex_Open unless the calling thread holds it through another OpenLock already:
// server-side code opens and closes tables from inside commands that may hold it.
class OpenLock {
 public:
  OpenLock();
  ~OpenLock();
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;

 private:
  bool owns_;
};

extern StableTable<UserRecord> s_users;
extern uint16_t uiUsersAlloc;                 // REQUIRES: mutex_Open held to change
extern std::atomic<uint16_t> uiUsersCurr;     // records in use
extern std::atomic<uint16_t> uiUsersMax;      // highest index ever taken + 1

// Creates the table with `initial` zeroed records.
void createUserTable(uint32_t initial);
void releaseUserTable();

// Takes the lowest free record for `socket`; -1 when the table is full at its 16-bit size.
int orva_InitUS(int socket);

// Frees the record itself (its areas, locks and variables are gone already: orva_CloseUS).
// REQUIRES: mutex_Open held.
void releaseUserRecord(UserRecord* user);

// The record in use whose thread is `threadId`, or null.
UserRecord* orva_FindUserStru(uint32_t threadId);

// The calling thread's system identifier and its connection (or null).
uint32_t currentThreadId();
UserRecord* currentUser();

// Shuts every connection socket down, which ends the connection threads' reads.
void orva_CloseAllSocket();

// iUserIndex of the calling thread's connection, or -1.
int ORVA_CLIENTID();

// Marks the calling thread's command as having raised a runtime error.
void SETHRBERROR();

}  // namespace orva
