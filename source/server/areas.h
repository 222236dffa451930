// A connection's work areas: finding, selecting for a command and handing back.
#pragma once

#include <cstdint>

namespace orva {

struct UserRecord;
struct AreaRecord;

// The connection's work area with that ID, or null.
AreaRecord* orva_FindArea(UserRecord& user, uint32_t areaId);

// Makes the area current for the command; false when the connection has no such area.
bool orva_SelectArea(UserRecord& user, uint32_t areaId);

// Hands back every work area the command attached (areaId 0), or that one.
void orva_FreeArea(UserRecord& user, uint32_t areaId);

}  // namespace orva
