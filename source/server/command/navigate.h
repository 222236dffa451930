// Navigation: "goto", "skip" with read-ahead, "seek".
#pragma once

#include <cstdint>

#include "rdd/rec_no.h"

namespace orva {

namespace rdd {
class WorkArea;
}
struct UserRecord;

// Moves the work area to the record unless it stands there already.
void orva_GotoIf(rdd::WorkArea* wa, rdd::RecNo recNo);

void orva_Goto(UserRecord& user, char* params);
void orva_Skip(UserRecord& user, char* params);
// The key travels as binary data: `len` is the length of the parameter text.
void orva_Seek(UserRecord& user, char* params, uint32_t len);

}  // namespace orva
