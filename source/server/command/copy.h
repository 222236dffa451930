// Server-side copy and sort between two work areas of one connection: "trans" and "sort"; and
// the records from the current one to the end in one reply, for server-side code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rdd/table_copy.h"

namespace orva {

struct UserRecord;

// orvaFillTransInfo: reads the copy text into `info` (the blocks compiled; a compile error
// raises the runtime error). Answers the position after the last item read, where the sort
// text begins. `forText` receives the FOR condition's text.
size_t orvaFillTransInfo(rdd::TransInfo& info, std::string_view text, std::string* forText = nullptr);
// The sort keys that follow the copy text.
std::vector<rdd::SortKey> orvaFillSortKeys(std::string_view text);

void orva_Trans(UserRecord& user, char* params, uint32_t len, bool sort);

// orvadbEval: the record reply of the work area's records from the current one to the end,
// the end-of-file position last, as the connection's current area sees them; empty on failure
// (a runtime error, a record that cannot be encoded, a reply over the protocol's size).
std::string orvadbEval(UserRecord& user, rdd::WorkArea* wa);

}  // namespace orva
