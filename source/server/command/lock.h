// Record and table locks: the commands "lock", "unlock", "islock", and the advisory lock bits
// of a table.
//
// REQUIRES (all but the advisory bits): the calling thread holds the table's driver work area
// as its current one.
#pragma once

#include <cstdint>

#include "rdd/rec_no.h"

namespace orva {

struct UserRecord;
struct AreaRecord;

// Replies "++++;" and the record.
void orva_SendRecWithOk(UserRecord& user, AreaRecord* area, rdd::RecNo recNo);

void orva_Lock(UserRecord& user, char* params);
void orva_Unlock(UserRecord& user, char* params);
void orva_IsRecLockedUS(UserRecord& user, char* params);

// Advisory bits: takes bit (1..32, taken modulo 32) of the table, polling up to `waitSeconds`.
bool orva_TableLockBit(UserRecord& user, int bit, double waitSeconds);
void orva_TableUnlockBit(UserRecord& user, int bit);

// The ORVA_TABLELOCK ... ORVA_RECLOCKLIST server functions.
void registerLockFunctions();

}  // namespace orva
