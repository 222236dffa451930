// Closing a connection's record: its work areas, its server lock and its variables go first.
#pragma once

namespace orva {

struct UserRecord;

// Releases the record and everything it holds; the socket is its owner's to close.
void orva_CloseUS(UserRecord* user);

}  // namespace orva
