// Index bags and tags: the index information text, and "open_i" / "creat_i" (HS_OPENINDEX,
// HS_CREATEINDEX).
#pragma once

#include <string>
#include <string_view>

namespace orva {

struct UserRecord;

// The order count and one description per order (of `bag` only, when given), registering the
// bag and the area's tag entries on the way. Works on the thread's current work area.
std::string orva_IndexesInfo(UserRecord* user, const char* bag);
// One order's description: bag;name;key;for;type;size;desc;unique;custom;
std::string orva_IndexInfo(int order, const std::string& key);
std::string HS_OPENINDEX(int userIndex, std::string_view params);
std::string HS_CREATEINDEX(int userIndex, std::string_view params);

void registerIndexFunctions();

}  // namespace orva
