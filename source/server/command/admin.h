// "admin": account maintenance, refusing new connections, and the server lock.
#pragma once

namespace orva {

struct UserRecord;

void orva_Admin(UserRecord& user, char* params);

}  // namespace orva
