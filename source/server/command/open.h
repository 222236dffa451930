// Opening and creating tables: the start-up module's HS_OPENTABLE and HS_CREATETABLE, and the
// server functions that open tables for server-side code.
#pragma once

#include <string>
#include <string_view>

namespace orva {

// The whole reply of "open" / "creat" for connection `userIndex`. REQUIRES: mutex_Open held.
std::string HS_OPENTABLE(int userIndex, std::string_view params);
std::string HS_CREATETABLE(int userIndex, std::string_view params);

// Opens a table for server-side code: the reply of HS_OPENTABLE.
std::string ORVA_USE(int userIndex, std::string file, std::string alias, bool shared, bool readOnly,
                     const std::string& codepage);
// The new area ID, or 0.
uint32_t ORVAUSEAREA(int userIndex, const std::string& file, const std::string& alias, bool shared, bool readOnly,
                     const std::string& codepage);

// A client's table name as the registry keeps it: '\' separators, ".dbf" added when the name
// has no extension.
std::string orva_TableRegistryName(std::string name);

void registerTableFunctions();

}  // namespace orva
