// Memo values: "memo" with get, put and add, and the memo information of a table.
#pragma once

#include <cstdint>
#include <string>

namespace orva {

struct UserRecord;

// Handler of "memo"; answers 0 done, 2 bad parameters, 4 record not changeable (and sends the
// reply itself).
int orva_Memo(UserRecord& user, char* text, uint32_t len);

// "<memo extension>;<memo type>;<memo version>;" of the thread's current work area.
std::string ORVAMEMOINFO();

}  // namespace orva
