// "udf_fun" and "udf_dbf": calls of the function module's functions (or, with ENABLEUDF 2, of
// any function the runtime knows) with the connection index and the client's arguments.
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;

// `text` is what follows «udf_fun;» or the area ID of «udf_dbf;»; `withArea`: the dispatcher
// selected the connection's work area for the call.
void orva_udf(UserRecord& user, char* text, uint32_t len, bool withArea);

}  // namespace orva
