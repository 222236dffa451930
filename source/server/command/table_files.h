// "drop", "exists" and "rename": a table's files (or one index file) as the default driver
// names them, inside the data directory.
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;

// REQUIRES: mutex_Open held (taken by the dispatcher), so no table opens meanwhile.
void orva_Drop(UserRecord& user, const char* params, uint32_t len);
void orva_Exists(UserRecord& user, const char* params, uint32_t len);
void orva_Rename(UserRecord& user, const char* params, uint32_t len);

}  // namespace orva
