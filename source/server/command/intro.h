// "intro": the client introduces itself (version, names, login, codepage, date format).
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;

void orva_Intro(UserRecord& user, char* params);


// The runtime's version text, as the login reply gives it.
const char* hb_verHarbour();

}  // namespace orva
