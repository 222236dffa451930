// Totals on the server: "sum" (one line of totals) and "group" (one line per group key).
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;

// The parameter text carries binary keys after its fields: `len` is its length.
void orva_Sum(UserRecord& user, char* params, uint32_t len);
void orva_GroupBy(UserRecord& user, char* params, uint32_t len);

}  // namespace orva
