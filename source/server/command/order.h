// Order functions ("ord": key count and position, go to a position, skip unique, the
// driver's other order operations, rebuild, clearing and dropping bags of the area's order
// list) and scopes per area ("scop").
#pragma once

#include <cstddef>

namespace orva {

struct UserRecord;

// Both read binary data (a value, a key) after their fields: `len` is the parameter length.
void orva_Ordfunc(UserRecord& user, char* params, size_t len);
void orva_Scope(UserRecord& user, char* params, size_t len);

}  // namespace orva
