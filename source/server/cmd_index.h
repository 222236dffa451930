// Index bags and tags: the registry of a table's bags and of each area's orders, the index
// information text, and "open_i" / "creat_i" (HS_OPENINDEX, HS_CREATEINDEX).
#pragma once

#include <string>
#include <string_view>

namespace orva {

struct UserRecord;
struct AreaRecord;
struct IndexRecord;
struct TagEntry;

// The order count and one description per order (of `bag` only, when given), registering the
// bag and the area's tag entries on the way. Works on the thread's current work area.
std::string orva_IndexesInfo(UserRecord* user, const char* bag);
// One order's description: bag;name;key;for;type;size;desc;unique;custom;
std::string orva_IndexInfo(int order, const std::string& key);
// Index of the table's entry for that bag (made when new), or -1.
int orva_InitIndex(UserRecord* user, const std::string& bagName, const std::string* fullName);
// Frees the entry's names; answers the new count of open bags.
unsigned orva_CloseIndex(IndexRecord* bag);
TagEntry* orva_FindTag(AreaRecord* area, const char* name);
bool orva_AddTag(UserRecord* user, int bagIndex, const std::string& name);
// 0 when the two names have the same stem (without directory and extension), else 1.
int orva_BagCheck(std::string_view a, std::string_view b);

std::string HS_OPENINDEX(int userIndex, std::string_view params);
std::string HS_CREATEINDEX(int userIndex, std::string_view params);

void registerIndexFunctions();

}  // namespace orva
