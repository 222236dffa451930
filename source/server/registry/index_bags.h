// The registry of a table's index bags and of each area's orders (tag entries).
//
// REQUIRES: the calling thread holds the table's driver work area for the command.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace orva {

struct UserRecord;
struct AreaRecord;
struct IndexRecord;
struct TagEntry;

extern std::atomic<uint16_t> uiIndexCurr;  // open index bags over all tables
extern std::atomic<uint16_t> uiIndexMax;   // highest value uiIndexCurr has reached

// Index of the table's entry for that bag (made when new), or -1.
int orva_InitIndex(UserRecord* user, const std::string& bagName, const std::string* fullName);
// Frees the entry's names; answers the new count of open bags.
unsigned orva_CloseIndex(IndexRecord* bag);
TagEntry* orva_FindTag(AreaRecord* area, const char* name);
bool orva_AddTag(UserRecord* user, int bagIndex, const std::string& name);
// 0 when the two names have the same stem (without directory and extension), else 1.
int orva_BagCheck(std::string_view a, std::string_view b);

// `s` with ASCII letters in lower case.
std::string lower(std::string s);
// The stem of a file name: without its directory and its extension.
std::string_view stem(std::string_view name);

}  // namespace orva
