// Memo values: "memo" with get, put and add, and the memo information of a table.
#pragma once

#include <cstdint>
#include <string>

namespace orva {

namespace rdd {
class WorkArea;
}
struct UserRecord;
struct TransItem;

// Handler of "memo"; answers 0 done, 2 bad parameters, 4 record not changeable (and sends the
// reply itself). With `item` it stages a write into the item instead, writing and sending
// nothing. `wa` null: the thread's current work area.
int orva_Memo(UserRecord& user, char* text, uint32_t len, TransItem* item = nullptr, rdd::WorkArea* wa = nullptr);

// "<memo extension>;<memo type>;<memo version>;" of the thread's current work area.
std::string ORVAMEMOINFO();

}  // namespace orva
