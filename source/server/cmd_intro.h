// "intro": the client introduces itself (version, names, login, codepage, date format).
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;

void orva_Intro(UserRecord& user, char* params);

// The client's version (major * 100 + minor) is at least `minimum`.
bool orva_CheckClientVer(const UserRecord& user, uint16_t minimum);

// The runtime's version text, as the login reply gives it.
const char* hb_verHarbour();

}  // namespace orva
