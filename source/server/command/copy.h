// Server-side copy and sort between two work areas of one connection: "trans" and "sort".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "rdd/table_copy.h"

namespace orva {

struct UserRecord;

// orvaFillTransInfo: reads the copy text into `info` (the blocks compiled; a compile error
// raises the runtime error). Answers the position after the last item read, where the sort
// text begins.
size_t orvaFillTransInfo(rdd::TransInfo& info, std::string_view text);
// The sort keys that follow the copy text.
std::vector<rdd::SortKey> orvaFillSortKeys(std::string_view text);

void orva_Trans(UserRecord& user, char* params, uint32_t len, bool sort);

}  // namespace orva
