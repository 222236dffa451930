// "set": per-connection settings, and putting a connection's settings into its thread.
#pragma once

#include <string>

namespace orva {

struct UserRecord;

void orva_Set(UserRecord& user, char* params);

// Applies the connection's century, codepage and date format to the calling thread.
void orva_SetUserEnv(UserRecord* user);
// The same for the connection with that index (which must be in use).
void ORVA_SETUSERENV(int userIndex);

void hb_setSetDeleted(bool on);
void hb_setSetDateFormat(const std::string& format);

}  // namespace orva
