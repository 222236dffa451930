// Transactions: "ta", a batch of record changes over the connection's work areas that is
// checked and staged as a whole and only then applied.
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;

// The global command "ta;" with its binary data of `len` bytes.
void orva_Transaction(UserRecord& user, char* data, uint32_t len);

}  // namespace orva
